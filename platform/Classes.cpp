/*
 * Implements component ownership, the generic TStrings operations, TStringList's vector storage
 * with optional sorted order, and file and memory streams. TStrings methods such as Add, Move,
 * Exchange and SetValue are written only in terms of Get, Put, Insert, Delete, GetObject and
 * PutObject. TStringList supplies those as bounds-checked vector access and replaces Add, IndexOf,
 * SetText and LoadFromFile with versions that honor sorting. Reads of whole files go through
 * ReadFileOrThrow, and SaveToFile writes through SaveReplacing. TFileStream wraps a POSIX
 * descriptor, and TMemoryStream wraps a byte buffer whose position never passes its end.
 */
#include "platform/Classes.h"

#include "platform/FileWrite.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// ---- TComponent ----

TComponent::TComponent(TComponent* Owner) : owner_(Owner) {
  // Registering with the owner lets the owner's destructor delete this component and lets
  // FindComponent see it.
  if (owner_) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
  // Set first so that each owned child, when destroyed, sees its owner has been cleared or is
  // destroying and skips Remove on the list being walked.
  destroying_ = true;
  // Free the non-visual components we own; controls are freed by their parent widget.
  auto owned = components_;
  // The loop walks a copy, so nothing a child does to components_ during its deletion can disturb
  // the iteration.
  components_.clear();
  for (auto* c : owned) {
    // With owner_ cleared, the child's destructor does not call back into this owner.
    c->owner_ = nullptr;
    // Components flagged ownedByParent_ are only detached here; the parent widget frees them.
    if (!c->ownedByParent_) delete c;
  }
  if (owner_ && !owner_->destroying_) owner_->Remove(this);
}

void TComponent::Remove(TComponent* c) {
  components_.erase(std::remove(components_.begin(), components_.end(), c), components_.end());
}

TComponent* TComponent::FindComponent(const AnsiString& name) const {
  // Matches names case-insensitively and returns the first match in insertion order, or nullptr
  // when there is none.
  for (auto* c : components_)
    if (SameText(c->Name, name)) return c;
  return nullptr;
}

// ---- TStrings ----

int TStrings::Add(const AnsiString& s) {
  int n = Count();
  Insert(n, s);
  return n;
}

int TStrings::AddObject(const AnsiString& s, TObject* obj) {
  int i = Add(s);
  PutObject(i, obj);
  return i;
}

void TStrings::AddStrings(const TStrings& other) {
  BeginUpdate();
  // Only the object pointers are copied, so both lists then refer to the same objects.
  for (int i = 0; i < other.Count(); ++i) AddObject(other.Get(i), other.GetObject(i));
  EndUpdate();
}

void TStrings::Assign(const TStrings& other) {
  // Without this guard, Clear would empty the source before it was copied.
  if (&other == this) return;
  BeginUpdate();
  Clear();
  AddStrings(other);
  EndUpdate();
}

int TStrings::IndexOf(const AnsiString& s) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(Get(i), s)) return i;
  return -1;
}

AnsiString TStrings::Names(int index) const {
  AnsiString s = Get(index);
  int p = s.Pos("=");
  return p > 0 ? s.SubString(1, p - 1) : AnsiString();
}

int TStrings::IndexOfName(const AnsiString& name) const {
  for (int i = 0; i < Count(); ++i) {
    AnsiString s = Get(i);
    int p = s.Pos("=");
    if (p > 0 && SameText(s.SubString(1, p - 1), name)) return i;
  }
  return -1;
}

AnsiString TStrings::Values(const AnsiString& name) const {
  int i = IndexOfName(name);
  if (i < 0) return AnsiString();
  AnsiString s = Get(i);
  // Everything after the first '=' is returned: for "a=b=c", Values("a") gives "b=c".
  return s.SubString(s.Pos("=") + 1, s.Length());
}

void TStrings::SetValue(const AnsiString& name, const AnsiString& value) {
  int i = IndexOfName(name);
  // An empty value removes the entry instead of storing "name=".
  if (value.IsEmpty()) {
    if (i >= 0) Delete(i);
  } else if (i >= 0) {
    Put(i, name + "=" + value);
  } else {
    Add(name + "=" + value);
  }
}

void TStrings::Move(int from, int to) {
  if (from == to) return;
  AnsiString s = Get(from);
  TObject* o = GetObject(from);
  // to counts positions after the deletion: Move(0, 2) on [a, b, c] deletes a to get [b, c], then
  // inserts at 2 to get [b, c, a].
  Delete(from);
  Insert(to, s);
  PutObject(to, o);
}

void TStrings::Exchange(int a, int b) {
  AnsiString sa = Get(a), sb = Get(b);
  TObject *oa = GetObject(a), *ob = GetObject(b);
  Put(a, sb); PutObject(a, ob);
  Put(b, sa); PutObject(b, oa);
}

// Every line, the last included, is followed by LineBreak.
AnsiString TStrings::Text() const {
  std::string r;
  for (int i = 0; i < Count(); ++i) {
    r += Get(i).str();
    r += LineBreak;
  }
  return AnsiString(std::move(r));
}

std::vector<AnsiString> TStrings::SplitLines(std::string_view text) {
  std::vector<AnsiString> lines;
  std::size_t i = 0, n = text.size();
  while (i < n) {
    std::size_t j = i;
    while (j < n && text[j] != '\n' && text[j] != '\r') ++j;
    lines.emplace_back(text.substr(i, j - i));
    // "\r\n" is consumed as one break and a lone '\r' or '\n' as one each. A trailing break adds
    // no empty last line, but "a\n\nb" gives "a", "", "b"; empty text gives no lines.
    if (j < n) j += (text[j] == '\r' && j + 1 < n && text[j + 1] == '\n') ? 2 : 1;
    i = j;
  }
  return lines;
}

void TStrings::SetText(const AnsiString& text) {
  BeginUpdate();
  Clear();
  for (auto& l : SplitLines(text.view())) Add(l);
  EndUpdate();
}

AnsiString TStrings::CommaText() const {
  std::string r;
  for (int i = 0; i < Count(); ++i) {
    if (i) r += ',';
    const AnsiString item = Get(i);
    const std::string& s = item.str();
    // Items that are empty or contain a space, comma or quote are quoted, with inner quotes
    // doubled: a"b becomes "a""b".
    bool quote = s.empty() || s.find_first_of(" ,\"") != std::string::npos;
    if (!quote) { r += s; continue; }
    r += '"';
    for (char c : s) { if (c == '"') r += '"'; r += c; }
    r += '"';
  }
  return AnsiString(std::move(r));
}

void TStrings::SetCommaText(const AnsiString& text) {
  BeginUpdate();
  Clear();
  const std::string& s = text.str();
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == ',')) ++i;
    if (i >= s.size()) break;
    std::string item;
    if (s[i] == '"') {
      ++i;
      while (i < s.size()) {
        if (s[i] == '"') {
          // Inside quotes, a doubled quote stands for one literal quote, and a single quote closes
          // the item.
          if (i + 1 < s.size() && s[i + 1] == '"') { item += '"'; i += 2; continue; }
          ++i; break;
        }
        item += s[i++];
      }
    } else {
      while (i < s.size() && s[i] != ',' && s[i] != ' ') item += s[i++];
    }
    Add(AnsiString(item));
  }
  EndUpdate();
}

static std::string ReadFileOrThrow(const AnsiString& path) {
  int fd = OpenNoWait(path.c_str(), O_RDONLY);
  if (fd < 0) throw EFOpenError("Cannot open file \"" + path + "\". " + SysErrorMessage(errno));
  std::string data;
  struct stat st;
  // Reserves only for regular files, where st_size gives the length to expect.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) data.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal is retried rather than treated as failure.
      if (errno == EINTR) continue;
      // errno is saved before close, which may overwrite it.
      int e = errno;
      close(fd);
      throw EFOpenError("Cannot read file \"" + path + "\". " + SysErrorMessage(e));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return data;
}

void TStrings::LoadFromFile(const AnsiString& path) {
  std::string data = ReadFileOrThrow(path);
  BeginUpdate();
  Clear();
  for (auto& l : SplitLines(data)) Add(l);
  EndUpdate();
}

// Writes a regular file under a temporary name beside it and renames it over the old one when
// complete, so a failed save (a full disk) leaves the previous contents as they were.
static void SaveReplacing(const AnsiString& path, const std::string& data) {
  AnsiString target = path;
  // realpath resolves links, so the temporary file is made beside the real file and replaces it
  // rather than the link. When the path does not exist yet, target stays as given.
  if (char* real = realpath(path.c_str(), nullptr)) {  // a link: replace the file it points to
    target = real;
    free(real);
  }
  auto writeInPlace = [&] {
    // Opens the given path with fmCreate, which truncates any existing contents before writing.
    TFileStream f(path, fmCreate);
    f.WriteBuffer(data.data(), static_cast<long long>(data.size()));
    f.Close();
  };
  struct stat old;
  bool exists = stat(target.c_str(), &old) == 0;
  // A non-regular file is written in place, since replacing it by rename would swap out the pipe
  // or device node itself.
  if (exists && !S_ISREG(old.st_mode)) return writeInPlace();  // a pipe or a device is written as it is
  // Passes the existing file's permission bits, or -1 when there is no file yet.
  switch (WriteThroughTempFile(target.str(), data, exists ? static_cast<int>(old.st_mode & 07777) : -1, false)) {
    case TempWrite::Done: return;
    case TempWrite::NoTempFile: return writeInPlace();  // no second name can be made in that folder
    case TempWrite::Failed: break;
  }
  throw EInOutError("Cannot write file \"" + path + "\". " + SysErrorMessage(errno));
}

void TStrings::SaveToFile(const AnsiString& path) const {
  std::string data;
  for (int i = 0; i < Count(); ++i) {
    data += Get(i).str();
    // Lines here always end in '\n', whatever LineBreak holds, unlike Text().
    data += '\n';
  }
  SaveReplacing(path, data);
}

// ---- TStringList ----

AnsiString TStringList::Get(int index) const {
  // Every indexed accessor rejects indices outside 0..Count()-1 with EStringListError naming the
  // index.
  if (index < 0 || index >= Count()) throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
  return items_[static_cast<std::size_t>(index)].s;
}

void TStringList::Put(int index, const AnsiString& s) {
  if (index < 0 || index >= Count()) throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
  items_[static_cast<std::size_t>(index)].s = s;
  Changed();
}

void TStringList::Insert(int index, const AnsiString& s) {
  if (index < 0 || index > Count()) throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
  items_.insert(items_.begin() + index, Item{s, nullptr});
  Changed();
}

void TStringList::Delete(int index) {
  if (index < 0 || index >= Count()) throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
  items_.erase(items_.begin() + index);
  Changed();
}

void TStringList::Clear() {
  items_.clear();
  Changed();
}

TObject* TStringList::GetObject(int index) const {
  if (index < 0 || index >= Count()) throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
  return items_[static_cast<std::size_t>(index)].obj;
}

void TStringList::PutObject(int index, TObject* obj) {
  if (index < 0 || index >= Count()) throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
  items_[static_cast<std::size_t>(index)].obj = obj;
}

int TStringList::Compare(const AnsiString& a, const AnsiString& b) const {
  // The case-sensitive branch compares bytes and yields -1, 0 or 1; otherwise CompareText decides.
  if (CaseSensitive) return a.str().compare(b.str()) < 0 ? -1 : (a == b ? 0 : 1);
  return CompareText(a, b);
}

bool TStringList::Find(const AnsiString& s, int& index) const {
  // A lower-bound binary search: lo ends at the first item not less than s, which is also where s
  // would be inserted. For [a, c] and s = b, lo ends at 1 and found stays false.
  int lo = 0, hi = Count() - 1;
  bool found = false;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int c = Compare(items_[static_cast<std::size_t>(mid)].s, s);
    if (c < 0) lo = mid + 1;
    else {
      hi = mid - 1;
      if (c == 0) found = true;
    }
  }
  index = lo;
  return found;
}

int TStringList::Add(const AnsiString& s) {
  // An unsorted list appends without any duplicate check.
  if (!sorted_) {
    items_.push_back(Item{s, nullptr});
    Changed();
    return Count() - 1;
  }
  int index;
  if (Find(s, index)) {
    // dupIgnore returns the existing index and dupError throws; any other setting inserts s before
    // the first equal item.
    if (Duplicates == dupIgnore) return index;
    if (Duplicates == dupError) throw EStringListError("String list does not allow duplicates");
  }
  items_.insert(items_.begin() + index, Item{s, nullptr});
  Changed();
  return index;
}

int TStringList::IndexOf(const AnsiString& s) const {
  // Uses Compare, so it honors CaseSensitive, unlike TStrings::IndexOf, which always uses
  // SameText.
  if (!sorted_) {
    for (int i = 0; i < Count(); ++i)
      if (Compare(items_[static_cast<std::size_t>(i)].s, s) == 0) return i;
    return -1;
  }
  int index;
  return Find(s, index) ? index : -1;
}

void TStringList::Sort() {
  // stable_sort keeps items that compare equal in their previous order.
  std::stable_sort(items_.begin(), items_.end(),
                   [this](const Item& a, const Item& b) { return Compare(a.s, b.s) < 0; });
  Changed();
}

void TStringList::SetSorted(bool v) {
  // Turning sorting on sorts the list first; turning it off leaves the current order as it is.
  if (v && !sorted_) Sort();
  sorted_ = v;
}

void TStringList::SetText(const AnsiString& text) {
  items_.clear();
  // Items bypass Add, so a sorted list takes duplicates here whatever Duplicates says, and is
  // sorted afterwards.
  for (auto& l : SplitLines(text.view())) items_.push_back(Item{std::move(l), nullptr});
  if (sorted_) Sort();
  Changed();
}

void TStringList::LoadFromFile(const AnsiString& path) {
  std::string data = ReadFileOrThrow(path);
  items_.clear();
  // One pass over the bytes, straight into the list; the line count is taken first to avoid regrowth.
  items_.reserve(static_cast<std::size_t>(std::count(data.begin(), data.end(), '\n')) + 1);
  std::string_view text(data);
  std::size_t i = 0, n = text.size();
  while (i < n) {
    std::size_t j = text.find_first_of("\r\n", i);
    if (j == std::string_view::npos) j = n;
    items_.push_back(Item{AnsiString(text.substr(i, j - i)), nullptr});
    if (j < n) j += (text[j] == '\r' && j + 1 < n && text[j + 1] == '\n') ? 2 : 1;
    i = j;
  }
  if (sorted_) Sort();
  Changed();
}

// ---- streams ----

long long TStream::Size() {
  // Saves the position, seeks to the end to learn the size, then restores the position.
  long long pos = Seek(0, soFromCurrent);
  long long end = Seek(0, soFromEnd);
  Seek(pos, soFromBeginning);
  return end;
}

void TStream::ReadBuffer(void* buf, long long count) {
  // A short read is an error here, unlike Read, which returns fewer bytes at end of file.
  if (Read(buf, count) != count) throw EInOutError("Stream read error");
}

void TStream::WriteBuffer(const void* buf, long long count) {
  if (Write(buf, count) != count) throw EInOutError("Stream write error");
}

TFileStream::TFileStream(const AnsiString& path, unsigned mode) : path_(path) {
  // fmCreate may be combined with flags in the low byte; only the high byte decides that the file
  // is created.
  if (mode == fmCreate || (mode & 0xFF00) == fmCreate) {
    // Creates the file or truncates an existing one, with mode 0666 before the umask applies.
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) throw EFCreateError("Cannot create file \"" + path + "\". " + SysErrorMessage(errno));
    return;
  }
  // The low two bits of mode choose write-only, read-write or read-only access.
  int flags = (mode & 3) == fmOpenWrite ? O_WRONLY : (mode & 3) == fmOpenReadWrite ? O_RDWR : O_RDONLY;
  fd_ = OpenNoWait(path.c_str(), flags);
  if (fd_ < 0) throw EFOpenError("Cannot open file \"" + path + "\". " + SysErrorMessage(errno));
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

void TFileStream::Close() {
  if (fd_ < 0) return;
  int fd = fd_;
  // fd_ is cleared before close, so a second Close or the destructor never closes the descriptor
  // again, even when close throws.
  fd_ = -1;
  if (::close(fd) != 0) throw EInOutError("Cannot close file \"" + path_ + "\". " + SysErrorMessage(errno));
}

long long TFileStream::Read(void* buf, long long count) {
  long long done = 0;
  while (done < count) {
    ssize_t n = ::read(fd_, static_cast<char*>(buf) + done, static_cast<std::size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    // A failing read is not the end of the file: the caller would take what it has for all there is.
    if (n < 0) throw EInOutError("Cannot read file \"" + path_ + "\". " + SysErrorMessage(errno));
    // End of file returns a short count, which ReadBuffer turns into an error.
    if (n == 0) break;
    done += n;
  }
  return done;
}

long long TFileStream::Write(const void* buf, long long count) {
  long long done = 0;
  while (done < count) {
    ssize_t n = ::write(fd_, static_cast<const char*>(buf) + done, static_cast<std::size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    // An error or a zero-byte write stops the loop and returns a short count; only WriteBuffer
    // turns that into an exception.
    if (n <= 0) break;
    done += n;
  }
  return done;
}

long long TFileStream::Seek(long long offset, TSeekOrigin origin) {
  int whence = origin == soFromBeginning ? SEEK_SET : origin == soFromCurrent ? SEEK_CUR : SEEK_END;
  return lseek(fd_, offset, whence);
}

long long TMemoryStream::Read(void* buf, long long count) {
  long long avail = static_cast<long long>(data_.size()) - pos_;
  // Reads are clipped to the bytes left, and a read at the end returns 0.
  if (count > avail) count = avail;
  if (count <= 0) return 0;
  std::copy_n(data_.data() + pos_, count, static_cast<char*>(buf));
  pos_ += count;
  return count;
}

long long TMemoryStream::Write(const void* buf, long long count) {
  if (count <= 0) return 0;
  // A write that runs past the end grows the buffer; since Seek never goes past the end, no gap is
  // ever left.
  if (pos_ + count > static_cast<long long>(data_.size())) data_.resize(static_cast<std::size_t>(pos_ + count));
  std::copy_n(static_cast<const char*>(buf), count, data_.data() + pos_);
  pos_ += count;
  return count;
}

long long TMemoryStream::Seek(long long offset, TSeekOrigin origin) {
  long long base = origin == soFromBeginning ? 0 : origin == soFromCurrent ? pos_ : static_cast<long long>(data_.size());
  // The position is clamped to 0..size: Seek(10, soFromEnd) on 4 bytes gives 4, and Seek(-10,
  // soFromBeginning) gives 0.
  pos_ = std::clamp(base + offset, 0LL, static_cast<long long>(data_.size()));
  return pos_;
}
