// The POSIX side of port.h: stat, open/read/write, rename, opendir, and ICU
// for case.

#include <dirent.h>
#include <fcntl.h>
#include <nvk/rtl/port.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>

namespace nvk::rtl::port {

namespace {

// The framework's attribute bits (rtl/files.h).
constexpr int kReadOnly = 0x01, kHidden = 0x02, kSysFile = 0x04, kDirectory = 0x10, kArchive = 0x20,
              kSymLink = 0x400;

// Both times become nanoseconds, so 5 s and 20 ns give 5000000020; the cast to 64 bits comes
// before the multiplication, which a 32-bit time_t would overflow. The change time stands beside
// the write time because a program can set the write time back, while the system sets the change
// time itself.
FileIdentity IdentityOf(const struct stat& st) {
  FileIdentity id;
  id.volume = static_cast<uint64_t>(st.st_dev);
  id.index = static_cast<uint64_t>(st.st_ino);
  id.size = st.st_size;
  id.write_time = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  id.change_time = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return id;
}

// A write may take fewer bytes than asked, so each round cuts off what went out and tries the
// rest: of 10 bytes with 4 taken, 6 stay. False can leave part of the data in the file, which
// WriteNewFile then removes.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// std::tm counts years from 1900 and months from 0, so 124 and 2 come out as 2024 and 3.
// Nanoseconds are cut, not rounded: 987654321 gives 987 ms.
LocalTime ToLocal(const struct timespec& ts) {
  std::tm local{};
  std::time_t t = ts.tv_sec;
  if (localtime_r(&t, &local) == nullptr) return {};
  return {local.tm_year + 1900,
          local.tm_mon + 1,
          local.tm_mday,
          local.tm_hour,
          local.tm_min,
          local.tm_sec,
          static_cast<int>(ts.tv_nsec / 1000000)};
}

// The result buffer starts as long as the text. If the mapping lengthens it, as "ß" to "SS" in
// upper case, ICU reports an overflow and the length it needs (2 for 1), and the second attempt
// has that room. Other failures give the text back unchanged.
template <typename Fn>
String IcuMap(std::u16string_view text, Fn fn) {
  if (text.empty()) return {};
  String out(text.size(), u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t n =
        fn(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
           reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(n), u'\0');
      continue;
    }
    if (U_FAILURE(err)) return String(text);
    out.resize(static_cast<size_t>(n));
    return out;
  }
  return String(text);
}

}  // namespace

bool IsPathSeparator(char16_t c) { return c == u'/'; }

// Sets id and mode only with Ok; after Missing or Failed, bytes is empty and the other two are as
// they were.
ReadStatus ReadRegularFile(const String& path, std::string& bytes, FileIdentity& id,
                           uint32_t& mode) {
  bytes.clear();
  // O_NONBLOCK keeps a FIFO in the file's place from blocking the open; it
  // is then refused as no regular file.
  int fd = ::open(ToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? ReadStatus::Missing : ReadStatus::Failed;
  struct stat st;
  // The check goes through the descriptor, not the path, so it describes the very file that is
  // then read, even if the name passes to another file meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return ReadStatus::Failed;
  }
  // Read up to the size the file had when it was looked at (then one read
  // more only if it grew): a short file costs a single read.
  size_t want = static_cast<size_t>(st.st_size);
  // The byte over makes growth visible. A 5-byte file gets a 6-byte buffer, and a read of 5 ends
  // the loop. Had it grown to 8, the read returns 6, the buffer doubles to 12 and reading goes on
  // until it returns 0.
  bytes.resize(want + 1);
  size_t got = 0;
  for (;;) {
    if (got == bytes.size()) bytes.resize(bytes.size() * 2);
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
      if (got == want) break;
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ::close(fd);
      bytes.clear();
      return ReadStatus::Failed;
    }
  }
  bytes.resize(got);
  ::close(fd);
  id = IdentityOf(st);
  mode = st.st_mode & 07777;
  return ReadStatus::Ok;
}

// Links are followed, as open does in ReadRegularFile, so both give the identity of the target and
// can be compared.
bool Identify(const String& path, FileIdentity& id) {
  struct stat st;
  if (::stat(ToUtf8(path).c_str(), &st) != 0) return false;
  id = IdentityOf(st);
  return true;
}

// A directory opens read-only without error here, so it is fstat that tells it apart. With Ok the
// caller owns the handle and ends it with CloseFile; otherwise handle is kNoFile and id is
// untouched.
OpenStatus OpenForReading(const String& path, FileHandle& handle, FileIdentity& id) {
  handle = kNoFile;
  int fd = ::open(ToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? OpenStatus::Missing : OpenStatus::Failed;
  struct stat st;
  OpenStatus status = OpenStatus::Ok;
  if (::fstat(fd, &st) != 0)
    status = OpenStatus::Failed;
  else if (S_ISDIR(st.st_mode))
    status = OpenStatus::Directory;
  else if (!S_ISREG(st.st_mode))
    status = OpenStatus::Failed;
  if (status != OpenStatus::Ok) {
    ::close(fd);
    return status;
  }
  id = IdentityOf(st);
  handle = static_cast<FileHandle>(fd);
  return status;
}

// Returns the count read, which may be less than size, 0 at the end of the file and -1 on an
// error.
long ReadSome(FileHandle handle, char* buffer, size_t size) {
  for (;;) {
    ssize_t n = ::read(static_cast<int>(handle), buffer, size);
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

bool Rewind(FileHandle handle) { return ::lseek(static_cast<int>(handle), 0, SEEK_SET) == 0; }

void CloseFile(FileHandle handle) noexcept {
  if (handle != kNoFile) ::close(static_cast<int>(handle));
}

// O_EXCL makes the test for an existing file and the creation one step. The umask takes bits from
// mode: 0666 under 022 gives 0644.
CreateStatus WriteNewFile(const String& path, std::string_view bytes, uint32_t mode) {
  std::string name = ToUtf8(path);
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return errno == EEXIST ? CreateStatus::Exists : CreateStatus::Failed;
  bool ok = WriteAll(fd, bytes);
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) ok = false;
  if (!ok) ::unlink(name.c_str());
  return ok ? CreateStatus::Ok : CreateStatus::Failed;
}

bool RenameOver(const String& from, const String& to) {
  return ::rename(ToUtf8(from).c_str(), ToUtf8(to).c_str()) == 0;
}

bool RemoveFile(const String& path) { return ::unlink(ToUtf8(path).c_str()) == 0; }

EntryKind KindOf(const String& path) {
  struct stat st;
  if (::stat(ToUtf8(path).c_str(), &st) != 0) return EntryKind::Missing;
  if (S_ISREG(st.st_mode)) return EntryKind::File;
  if (S_ISDIR(st.st_mode)) return EntryKind::Directory;
  return EntryKind::Other;
}

bool MakeDirectory(const String& path) {
  std::string name = ToUtf8(path);
  if (::mkdir(name.c_str(), 0777) == 0) return true;
  struct stat st;
  // errno is tested before stat can overwrite it. A directory already there is a success; a file
  // of that name is not.
  return errno == EEXIST && ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One listing in progress; the caller gets it from OpenDirectory and must hand it to
// CloseDirectory.
struct DirSearch {
  DIR* dir = nullptr;
};

DirSearch* OpenDirectory(const String& dir, int& error) {
  DIR* d = ::opendir(ToUtf8(dir).c_str());
  if (d == nullptr) {
    error = errno != 0 ? errno : ENOENT;
    return nullptr;
  }
  return new DirSearch{d};
}

// Attributes, from the entry itself or, for a symbolic link, from what it
// points to: faDirectory a directory; faArchive a regular file; faSysFile
// any other kind (device, FIFO, socket, dangling link); faHidden a name
// that starts with "."; faReadOnly the owner's write bit is clear;
// faSymLink a symbolic link.
bool NextEntry(DirSearch* search, DirEntry& entry) {
  while (dirent* e = ::readdir(search->dir)) {
    std::string_view raw(e->d_name);
    if (raw == "." || raw == "..") continue;
    struct stat st;
    bool is_link = false;
    int fd = ::dirfd(search->dir);
    // The name is looked up relative to the open directory, so no path has to be joined.
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished
    if (S_ISLNK(st.st_mode)) {
      is_link = true;
      struct stat target;
      // For a dangling link st keeps the link's own data, so S_ISLNK still holds below: the entry
      // gets kSysFile and no kReadOnly.
      if (::fstatat(fd, e->d_name, &target, 0) == 0) st = target;
    }
    // A link ".conf" to a regular file of mode 0444 collects 0x20 + 0x02 + 0x01 + 0x400 = 0x423.
    int attr = 0;
    if (S_ISDIR(st.st_mode))
      attr |= kDirectory;
    else if (S_ISREG(st.st_mode))
      attr |= kArchive;
    else
      attr |= kSysFile;
    if (raw.front() == '.') attr |= kHidden;
    if ((st.st_mode & S_IWUSR) == 0 && !S_ISLNK(st.st_mode)) attr |= kReadOnly;
    if (is_link) attr |= kSymLink;
    entry.name = FromUtf8(raw);
    entry.attr = attr;
    entry.size = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
    entry.modified = ToLocal(st.st_mtim);
    return true;
  }
  return false;
}

void CloseDirectory(DirSearch* search) noexcept {
  if (search == nullptr) return;
  ::closedir(search->dir);
  delete search;
}

int NotFoundError() { return ENOENT; }

// The file is created if absent and never truncated. O_NOFOLLOW refuses a symbolic link as the
// last part of the path, and O_CLOEXEC keeps the descriptor, and the lock with it, out of programs
// started by exec.
LockFileHandle OpenLockFile(const String& path) {
  int fd = ::open(ToUtf8(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  return fd < 0 ? kNoLockFile : static_cast<LockFileHandle>(fd);
}

// Does not wait: false comes back at once if another open of the file holds the lock, even one in
// this same process, since flock ties a lock to the open and not to the process.
bool TryLockFile(LockFileHandle handle) {
  if (handle == kNoLockFile) return false;
  for (;;) {
    if (::flock(static_cast<int>(handle), LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

void UnlockFile(LockFileHandle handle) noexcept {
  if (handle != kNoLockFile) ::flock(static_cast<int>(handle), LOCK_UN);
}

void CloseLockFile(LockFileHandle handle) noexcept {
  if (handle != kNoLockFile) ::close(static_cast<int>(handle));
}

// The lambda fits u_strToUpper, which wants a locale as well, to the five arguments IcuMap passes.
String UpperCase(std::u16string_view text) {
  return IcuMap(text, [](UChar* d, int32_t dn, const UChar* s, int32_t sn, UErrorCode* e) {
    return u_strToUpper(d, dn, s, sn, "", e);
  });
}

String LowerCase(std::u16string_view text) {
  return IcuMap(text, [](UChar* d, int32_t dn, const UChar* s, int32_t sn, UErrorCode* e) {
    return u_strToLower(d, dn, s, sn, "", e);
  });
}

// Only the sign of the result has a meaning. Folding may change lengths, so "Straße" and "STRASSE"
// compare equal. If ICU fails, the order is that of the plain code units.
int CompareText(std::u16string_view a, std::u16string_view b) {
  UErrorCode err = U_ZERO_ERROR;
  int r = u_strCaseCompare(reinterpret_cast<const UChar*>(a.data()), static_cast<int32_t>(a.size()),
                           reinterpret_cast<const UChar*>(b.data()), static_cast<int32_t>(b.size()),
                           U_FOLD_CASE_DEFAULT, &err);
  if (U_FAILURE(err)) return a.compare(b);
  return r;
}

// Folds one code point to one, so "ß" stays as it is here, while CompareText takes it as "ss".
char32_t FoldCase(char32_t c) {
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

bool IsLetter(char32_t c) { return u_isalpha(static_cast<UChar32>(c)); }

bool IsLetterOrDigit(char32_t c) { return u_isalnum(static_cast<UChar32>(c)); }

String FoldAccentsAndCase(std::u16string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  // An alias of the caller's buffer, not a copy; false says that it need not end in a null.
  const icu::UnicodeString source(false, text.data(), static_cast<int32_t>(text.size()));
  icu::UnicodeString decomposed;
  if (U_SUCCESS(status)) nfd->normalize(source, decomposed, status);
  // A text ICU will not decompose keeps its accents but still has its case
  // folded.
  if (U_FAILURE(status)) decomposed = source;
  icu::UnicodeString bare;
  // After decomposition an accent is a code point of its own: "É" is "E" and U+0301, the mark is
  // dropped, and the folding below makes "e". U16_LENGTH steps over both halves of a surrogate
  // pair.
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
    i += U16_LENGTH(c);
  }
  bare.foldCase();
  return String(reinterpret_cast<const char16_t*>(bare.getBuffer()),
                static_cast<size_t>(bare.length()));
}

// U+0301 takes 0 columns, "中" 2 and "A" 1. Marks are tested before the width, so a combining mark
// with a wide property still takes none.
int CodePointColumns(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  const auto category = static_cast<UCharCategory>(u_charType(cp));
  if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR)
    return 0;
  const auto width =
      static_cast<UEastAsianWidth>(u_getIntPropertyValue(cp, UCHAR_EAST_ASIAN_WIDTH));
  return width == U_EA_WIDE || width == U_EA_FULLWIDTH ? 2 : 1;
}

namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const noexcept { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// A converter of the code page that stops at the first character it cannot
// convert; null for a code page it does not know.
Converter OpenConverter(unsigned code_page) {
  const char* name = code_page == 1252 ? "windows-1252" : code_page == 28591 ? "ISO-8859-1" : "";
  UErrorCode status = U_ZERO_ERROR;
  Converter c(*name != 0 ? ucnv_open(name, &status) : nullptr);
  if (U_FAILURE(status) || !c) return nullptr;
  // ICU's default callbacks put a substitute for what they cannot convert, and the callers would
  // then see no failing status.
  ucnv_setToUCallBack(c.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ucnv_setFromUCallBack(c.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  return c;
}

}  // namespace

bool DecodeCodePage(std::string_view bytes, unsigned code_page, String& text, size_t& bad) {
  bad = 0;
  Converter c = OpenConverter(code_page);
  if (!c) return false;
  // A single-byte code page gives at most one code unit per byte.
  text.assign(bytes.size() + 1, u'\0');
  char16_t* target = text.data();
  const char* source = bytes.data();
  UErrorCode status = U_ZERO_ERROR;
  ucnv_toUnicode(c.get(), &target, text.data() + text.size(), &source, bytes.data() + bytes.size(),
                 nullptr, true, &status);
  if (U_FAILURE(status)) {
    char invalid[32];
    int8_t length = sizeof invalid;
    UErrorCode ignored = U_ZERO_ERROR;
    ucnv_getInvalidChars(c.get(), invalid, &length, &ignored);
    // ICU leaves source behind the rejected bytes, so their length is taken off: with source at 3
    // and one byte rejected, bad is 2.
    bad = static_cast<size_t>(source - bytes.data()) - static_cast<size_t>(length);
    text.clear();
    return false;
  }
  text.resize(static_cast<size_t>(target - text.data()));
  return true;
}

bool EncodeCodePage(std::u16string_view text, unsigned code_page, std::string& bytes, size_t& bad) {
  bad = 0;
  Converter c = OpenConverter(code_page);
  if (!c) return false;
  // The code pages all hold ASCII as it is; ICU converts the runs of other
  // characters.
  bytes.assign(text.size() * static_cast<size_t>(ucnv_getMaxCharSize(c.get())) + 1, '\0');
  // This pointer moves on through both branches below; the buffer must not be resized before the
  // loop ends.
  char* target = bytes.data();
  for (size_t i = 0; i < text.size();) {
    if (text[i] < 0x80) {
      *target++ = static_cast<char>(text[i++]);
      continue;
    }
    size_t end = i;
    while (end < text.size() && text[end] >= 0x80) ++end;
    const char16_t* source = text.data() + i;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_fromUnicode(c.get(), &target, bytes.data() + bytes.size(), &source, text.data() + end,
                     nullptr, true, &status);
    if (U_FAILURE(status)) {
      UChar invalid[8];
      int8_t length = 8;
      UErrorCode ignored = U_ZERO_ERROR;
      ucnv_getInvalidUChars(c.get(), invalid, &length, &ignored);
      // The length is in code units, so bad names the first half of a pair. In "aé😀" the emoji
      // fills units 2 and 3, source stands at 4, and 4 - 2 gives 2.
      bad = static_cast<size_t>(source - text.data()) - static_cast<size_t>(length);
      bytes.clear();
      return false;
    }
    i = end;
  }
  bytes.resize(static_cast<size_t>(target - bytes.data()));
  return true;
}

}  // namespace nvk::rtl::port
