// AnsiString: the 1-based byte string that holds (UTF-8) text throughout the program.
#pragma once

#include <cstdint>
#include <compare>
#include <functional>
#include <string>
#include <string_view>

class AnsiString {
public:
  AnsiString() = default;
  AnsiString(const char* s) : s_(s ? s : "") {}
  AnsiString(const char* s, std::size_t n) : s_(s, n) {}
  AnsiString(const std::string& s) : s_(s) {}
  AnsiString(std::string&& s) noexcept : s_(std::move(s)) {}
  AnsiString(std::string_view s) : s_(s) {}
  explicit AnsiString(char c) : s_(1, c) {}
  explicit AnsiString(int v);
  explicit AnsiString(unsigned v);
  explicit AnsiString(long v);
  explicit AnsiString(unsigned long v);
  explicit AnsiString(long long v);
  explicit AnsiString(unsigned long long v);
  explicit AnsiString(double v);  // shortest text of up to 15 significant digits

  // Size and access (indices are 1-based; an index outside 1..Length() throws ERangeError).
  int Length() const { return static_cast<int>(s_.size()); }
  bool IsEmpty() const { return s_.empty(); }
  char& operator[](int i);
  char operator[](int i) const;
  const char* c_str() const { return s_.c_str(); }
  const char* data() const { return s_.data(); }
  const std::string& str() const { return s_; }
  std::string& str() { return s_; }
  std::string_view view() const { return s_; }
  operator std::string_view() const { return s_; }

  // Text operations in the class library's style (1-based positions, counts clipped to the text).
  AnsiString SubString(int start, int count) const;
  int Pos(const AnsiString& sub) const;  // 1-based, 0 when absent
  AnsiString& Insert(const AnsiString& what, int index);
  AnsiString& Delete(int index, int count);
  AnsiString& SetLength(int n);
  AnsiString Trim() const;
  AnsiString TrimLeft() const;
  AnsiString TrimRight() const;
  AnsiString UpperCase() const;  // ASCII letters only; UTF-8 sequences are left as they are
  AnsiString LowerCase() const;
  int LastDelimiter(const AnsiString& delimiters) const;
  bool IsDelimiter(const AnsiString& delimiters, int index) const;

  // Conversions: ToInt and ToDouble throw EConvertError on malformed text.
  int ToInt() const;
  int ToIntDef(int def) const;
  long long ToInt64() const;
  double ToDouble() const;

  static AnsiString StringOfChar(char c, int count);

  AnsiString& operator+=(const AnsiString& o) { s_ += o.s_; return *this; }
  AnsiString& operator+=(const char* o) { s_ += o; return *this; }
  AnsiString& operator+=(char c) { s_ += c; return *this; }
  friend AnsiString operator+(const AnsiString& a, const AnsiString& b) { return AnsiString(a.s_ + b.s_); }
  friend AnsiString operator+(const AnsiString& a, const char* b) { return AnsiString(a.s_ + b); }
  friend AnsiString operator+(const char* a, const AnsiString& b) { return AnsiString(a + b.s_); }
  friend AnsiString operator+(const AnsiString& a, char b) { return AnsiString(a.s_ + b); }
  friend AnsiString operator+(char a, const AnsiString& b) { return AnsiString(a + b.s_); }
  friend bool operator==(const AnsiString& a, const AnsiString& b) { return a.s_ == b.s_; }
  friend bool operator==(const AnsiString& a, const char* b) { return a.s_ == b; }
  friend std::strong_ordering operator<=>(const AnsiString& a, const AnsiString& b) { return a.s_ <=> b.s_; }

private:
  std::string s_;
};

// Number texts.
AnsiString IntToStr(long long v);
AnsiString IntToHex(unsigned long long v, int digits);
AnsiString FloatToStr(double v);

template <>
struct std::hash<AnsiString> {
  std::size_t operator()(const AnsiString& s) const noexcept { return std::hash<std::string>()(s.str()); }
};
