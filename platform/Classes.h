// Base classes of the component model: objects, components, events, string lists, streams and locks.
#pragma once

#include "platform/AnsiString.h"
#include "platform/SysUtils.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class TObject {
public:
  virtual ~TObject() = default;
};

// Event handlers are bound method pointers: any callable with the event's signature.
using TNotifyEvent = std::function<void(TObject* Sender)>;

// Binds an object's member function as an event handler: OnClick = Bind(this, &TForm1::Button1Click).
template <class C, class R, class... A>
std::function<R(A...)> Bind(C* obj, R (C::*fn)(A...)) {
  return [obj, fn](A... a) -> R { return (obj->*fn)(std::forward<A>(a)...); };
}

// A component has a name, an owner and a tag; non-visual components it owns are freed with it.
// (Visual controls are freed by their parent widget instead.)
class TComponent : public TObject {
public:
  explicit TComponent(TComponent* Owner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  AnsiString Name;
  intptr_t Tag = 0;
  TComponent* Owner() const { return owner_; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int i) const { return components_.at(static_cast<std::size_t>(i)); }
  TComponent* FindComponent(const AnsiString& name) const;

protected:
  // Controls call this: they are destroyed by their parent widget, not by the owner.
  void SetOwnedByParent() { ownedByParent_ = true; }

private:
  void Remove(TComponent* c);
  TComponent* owner_ = nullptr;
  std::vector<TComponent*> components_;
  bool ownedByParent_ = false;
  bool destroying_ = false;
};

enum TDuplicates { dupIgnore, dupAccept, dupError };

// Abstract list of texts, each with an optional object; indices are 0-based.
class TStrings : public TObject {
public:
  static constexpr const char* LineBreak = "\r\n";

  virtual int Count() const = 0;
  virtual AnsiString Get(int index) const = 0;
  virtual void Put(int index, const AnsiString& s) = 0;
  virtual void Insert(int index, const AnsiString& s) = 0;
  virtual void Delete(int index) = 0;
  virtual void Clear() = 0;
  virtual TObject* GetObject(int index) const { return nullptr; }
  virtual void PutObject(int index, TObject* obj) {}
  virtual void BeginUpdate() {}
  virtual void EndUpdate() {}

  AnsiString operator[](int index) const { return Get(index); }
  AnsiString Strings(int index) const { return Get(index); }
  TObject* Objects(int index) const { return GetObject(index); }
  virtual int Add(const AnsiString& s);
  int AddObject(const AnsiString& s, TObject* obj);
  void Append(const AnsiString& s) { Add(s); }
  void AddStrings(const TStrings& other);
  void Assign(const TStrings& other);
  virtual int IndexOf(const AnsiString& s) const;  // ASCII case-insensitive, as the class library
  int IndexOfName(const AnsiString& name) const;
  AnsiString Names(int index) const;
  AnsiString Values(const AnsiString& name) const;
  void SetValue(const AnsiString& name, const AnsiString& value);
  void Move(int from, int to);
  void Exchange(int a, int b);

  // Text is the lines joined by CR LF (each line ends with one); setting it splits on CR LF, LF or CR.
  virtual AnsiString Text() const;
  virtual void SetText(const AnsiString& text);
  AnsiString CommaText() const;
  void SetCommaText(const AnsiString& text);

  // Files are read with CR LF, LF or CR line ends and written with LF. Errors throw EFOpenError/EFCreateError.
  virtual void LoadFromFile(const AnsiString& path);
  virtual void SaveToFile(const AnsiString& path) const;

  static std::vector<AnsiString> SplitLines(std::string_view text);
};

class TStringList : public TStrings {
public:
  TStringList() = default;
  ~TStringList() override = default;

  int Count() const override { return static_cast<int>(items_.size()); }
  AnsiString Get(int index) const override;
  void Put(int index, const AnsiString& s) override;
  void Insert(int index, const AnsiString& s) override;
  void Delete(int index) override;
  void Clear() override;
  TObject* GetObject(int index) const override;
  void PutObject(int index, TObject* obj) override;
  int Add(const AnsiString& s) override;
  int IndexOf(const AnsiString& s) const override;
  void LoadFromFile(const AnsiString& path) override;
  void SetText(const AnsiString& text) override;

  // Direct access for fast scans (the word list is scanned hundreds of thousands of entries at a time).
  const AnsiString& Ref(int index) const { return items_[static_cast<std::size_t>(index)].s; }
  void Reserve(int n) { items_.reserve(static_cast<std::size_t>(n)); }

  bool Sorted() const { return sorted_; }
  void SetSorted(bool v);
  TDuplicates Duplicates = dupAccept;
  bool CaseSensitive = false;
  void Sort();
  bool Find(const AnsiString& s, int& index) const;  // binary search of a sorted list

  TNotifyEvent OnChange;

private:
  int Compare(const AnsiString& a, const AnsiString& b) const;
  void Changed() { if (OnChange) OnChange(this); }
  struct Item { AnsiString s; TObject* obj = nullptr; };
  std::vector<Item> items_;
  bool sorted_ = false;
};

// Byte stream over a file. Opening failures throw EFOpenError / EFCreateError with the system's reason.
enum : unsigned {
  fmOpenRead = 0x0000, fmOpenWrite = 0x0001, fmOpenReadWrite = 0x0002, fmCreate = 0xFF00,
  fmShareDenyNone = 0x0040
};
enum TSeekOrigin { soFromBeginning = 0, soFromCurrent = 1, soFromEnd = 2 };

class TStream : public TObject {
public:
  virtual long long Read(void* buf, long long count) = 0;
  virtual long long Write(const void* buf, long long count) = 0;
  virtual long long Seek(long long offset, TSeekOrigin origin) = 0;
  long long Position() { return Seek(0, soFromCurrent); }
  void SetPosition(long long p) { Seek(p, soFromBeginning); }
  long long Size();
  void ReadBuffer(void* buf, long long count);
  void WriteBuffer(const void* buf, long long count);
};

class TFileStream : public TStream {
public:
  TFileStream(const AnsiString& path, unsigned mode);
  // Takes over a descriptor opened elsewhere (path names it in error messages); closed with the stream.
  TFileStream(int fd, const AnsiString& path) : fd_(fd), path_(path) {}
  ~TFileStream() override;
  // Reads count bytes, fewer only at the end of the file; a failing read throws EInOutError.
  long long Read(void* buf, long long count) override;
  long long Write(const void* buf, long long count) override;
  long long Seek(long long offset, TSeekOrigin origin) override;
  int Handle() const { return fd_; }
  // Closes now and reports a failing close (data that could not be written) as EInOutError.
  void Close();

private:
  int fd_ = -1;
  AnsiString path_;
};

class TMemoryStream : public TStream {
public:
  long long Read(void* buf, long long count) override;
  long long Write(const void* buf, long long count) override;
  long long Seek(long long offset, TSeekOrigin origin) override;
  const std::string& Data() const { return data_; }
  void Clear() { data_.clear(); pos_ = 0; }

private:
  std::string data_;
  long long pos_ = 0;
};

class TCriticalSection : public TObject {
public:
  void Enter() { m_.lock(); }
  void Leave() { m_.unlock(); }
  void Acquire() { Enter(); }
  void Release() { Leave(); }
  // For std::lock_guard.
  void lock() { Enter(); }
  void unlock() { Leave(); }

private:
  std::recursive_mutex m_;
};

struct TPoint {
  int x = 0, y = 0;
  bool operator==(const TPoint&) const = default;
};
struct TRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool operator==(const TRect&) const = default;
};
inline TRect Rect(int l, int t, int r, int b) { return TRect{l, t, r, b}; }
inline TPoint Point(int x, int y) { return TPoint{x, y}; }
