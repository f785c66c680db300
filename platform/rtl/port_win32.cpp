// The Windows side of port.h: the wide file API (CreateFileW,
// FindFirstFileW, MoveFileExW), binary reads and writes through handles,
// and the NLS functions for case.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: the port header must not depend on its macros.
#include <nvk/rtl/port.h>

#include <algorithm>
#include <array>
#include <climits>
#include <iterator>
#include <vector>

namespace nvk::rtl::port {

namespace {

// The casts between char16_t and wchar_t pointers rest on both having the same size.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

const wchar_t* Wide(const String& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }
// A view need not end in a null, so callers must pass its length along with this pointer; the
// overload for String gives a terminated one.
const wchar_t* Wide(std::u16string_view text) {
  return reinterpret_cast<const wchar_t*>(text.data());
}

// The high half is widened before the shift, as a 32-bit value cannot be shifted by 32. High 1 and
// low 5 give 4294967301.
int64_t Ticks(const FILETIME& t) {
  return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

// The identity of an open file: volume serial number, file index, size and
// the write and change times in 100 ns ticks.
bool IdentityOf(HANDLE h, FileIdentity& id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return false;
  id.volume = info.dwVolumeSerialNumber;
  id.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  id.size =
      static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  id.write_time = Ticks(info.ftLastWriteTime);
  FILE_BASIC_INFO basic;
  // The change time needs a second query. Where that fails it is 0 and the identity still counts
  // as obtained.
  id.change_time = GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)
                       ? basic.ChangeTime.QuadPart
                       : 0;
  return true;
}

// A name the system calls invalid counts as missing, since no file can bear it. Other errors, such
// as a denied access, make the callers report Failed.
bool IsMissingError(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_INVALID_NAME;
}

LocalTime ToLocal(const FILETIME& utc) {
  FILETIME local_ft;
  SYSTEMTIME st;
  if (!FileTimeToLocalFileTime(&utc, &local_ft) || !FileTimeToSystemTime(&local_ft, &st)) return {};
  return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

// Calls LCMapStringEx twice: without a buffer it returns the length needed, then it fills a string
// of that length. If either call fails the text comes back unchanged.
String MapCase(std::u16string_view text, DWORD flags) {
  if (text.empty()) return {};
  const int n = static_cast<int>(std::min<size_t>(text.size(), INT_MAX));
  int size =
      LCMapStringEx(LOCALE_NAME_INVARIANT, flags, Wide(text), n, nullptr, 0, nullptr, nullptr, 0);
  if (size <= 0) return String(text);
  String out(static_cast<size_t>(size), u'\0');
  size = LCMapStringEx(LOCALE_NAME_INVARIANT, flags, Wide(text), n,
                       reinterpret_cast<wchar_t*>(out.data()), size, nullptr, nullptr, 0);
  if (size <= 0) return String(text);
  out.resize(static_cast<size_t>(size));
  return out;
}

// The character type bits (CT_CTYPE1) of a code point.
WORD TypeOf(char32_t c) {
  // GetStringTypeW takes UTF-16, so a code point past 0xFFFF is split into a pair: for U+1F600 the
  // offset 0xF600 gives 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
  wchar_t units[2];
  int n = 1;
  if (c >= 0x10000) {
    units[0] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
    units[1] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    n = 2;
  } else {
    units[0] = static_cast<wchar_t>(c);
  }
  WORD types[2] = {0, 0};
  // With 0 no type bit is set, so IsLetter and IsLetterOrDigit both answer false.
  if (!GetStringTypeW(CT_CTYPE1, units, n, types)) return 0;
  return types[0];
}

}  // namespace

// OpenDirectory relies on both forms being known, or a path ending in "/" would get a second
// separator.
bool IsPathSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// All three share flags are given, so other programs may go on reading, writing, renaming or
// deleting the file during the read. The mode is 0 whatever the result.
ReadStatus ReadRegularFile(const String& path, std::string& bytes, FileIdentity& id,
                           uint32_t& mode) {
  bytes.clear();
  mode = 0;
  HANDLE h =
      CreateFileW(Wide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return IsMissingError(GetLastError()) ? ReadStatus::Missing : ReadStatus::Failed;
  // Pipes and consoles are refused here, as only disk files have a size to read up to.
  if (GetFileType(h) != FILE_TYPE_DISK || !IdentityOf(h, id)) {
    CloseHandle(h);
    return ReadStatus::Failed;
  }
  // The size comes from the identity just taken. The buffer is one byte larger, so a read that
  // returns exactly this size ends the loop at once, and a longer count shows that the file has
  // grown.
  size_t want = static_cast<size_t>(id.size);
  bytes.resize(want + 1);
  size_t got = 0;
  for (;;) {
    if (got == bytes.size()) bytes.resize(bytes.size() * 2);
    // ReadFile takes a 32-bit count; capping each chunk at 1 GiB keeps the cast from cutting a
    // larger size down to a wrong one.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - got, 1u << 30));
    DWORD n = 0;
    if (!ReadFile(h, bytes.data() + got, chunk, &n, nullptr)) {
      CloseHandle(h);
      bytes.clear();
      return ReadStatus::Failed;
    }
    if (n == 0) break;
    got += n;
    if (got == want) break;
  }
  bytes.resize(got);
  CloseHandle(h);
  return ReadStatus::Ok;
}

// FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open a directory too, so this also serves for
// directories.
bool Identify(const String& path, FileIdentity& id) {
  // No access asked: the file's identity can be had even while another
  // process holds it open without sharing.
  HANDLE h = CreateFileW(Wide(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = IdentityOf(h, id);
  CloseHandle(h);
  return ok;
}

// Without FILE_FLAG_BACKUP_SEMANTICS a directory would not open at all and would come out as
// Failed instead of Directory. With Ok the caller owns the handle and ends it with CloseFile; with
// any other status handle stays kNoFile.
OpenStatus OpenForReading(const String& path, FileHandle& handle, FileIdentity& id) {
  handle = kNoFile;
  HANDLE h =
      CreateFileW(Wide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return IsMissingError(GetLastError()) ? OpenStatus::Missing : OpenStatus::Failed;
  BY_HANDLE_FILE_INFORMATION info;
  OpenStatus status = OpenStatus::Ok;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info))
    status = OpenStatus::Failed;
  else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    status = OpenStatus::Directory;
  else if (!IdentityOf(h, id))
    status = OpenStatus::Failed;
  if (status != OpenStatus::Ok) {
    CloseHandle(h);
    return status;
  }
  handle = reinterpret_cast<FileHandle>(h);
  return status;
}

// The cap of 1 GiB also keeps the count within long, which has 32 bits on Windows. 0 means the end
// of the file, -1 a failure.
long ReadSome(FileHandle handle, char* buffer, size_t size) {
  DWORD n = 0;
  DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  if (!ReadFile(reinterpret_cast<HANDLE>(handle), buffer, chunk, &n, nullptr)) return -1;
  return static_cast<long>(n);
}

bool Rewind(FileHandle handle) {
  LARGE_INTEGER zero{};
  return SetFilePointerEx(reinterpret_cast<HANDLE>(handle), zero, nullptr, FILE_BEGIN) != 0;
}

void CloseFile(FileHandle handle) noexcept {
  if (handle != kNoFile) CloseHandle(reinterpret_cast<HANDLE>(handle));
}

// CREATE_NEW refuses a name already taken, and the share mode of 0 keeps others from opening the
// file until it is closed, so nobody reads it half written.
CreateStatus WriteNewFile(const String& path, std::string_view bytes, uint32_t mode) {
  (void)mode;  // Windows keeps no permission bits
  HANDLE h = CreateFileW(Wide(path), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? CreateStatus::Exists
                                                                       : CreateStatus::Failed;
  }
  bool ok = true;
  while (ok && !bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD n = 0;
    // A write that succeeds but takes nothing counts as a failure; otherwise the loop would never
    // end.
    ok = WriteFile(h, bytes.data(), chunk, &n, nullptr) && n > 0;
    bytes.remove_prefix(n);
  }
  // The handle has to be closed before the deletion: it shares nothing, so DeleteFileW would be
  // refused while it is open.
  if (!CloseHandle(h)) ok = false;
  if (!ok) DeleteFileW(Wide(path));
  return ok ? CreateStatus::Ok : CreateStatus::Failed;
}

// Write-through makes the call return only once the move is done on the disk. Copying is not
// allowed by the flags, so a move of a file to another volume fails.
bool RenameOver(const String& from, const String& to) {
  return MoveFileExW(Wide(from), Wide(to), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool RemoveFile(const String& path) { return DeleteFileW(Wide(path)) != 0; }

EntryKind KindOf(const String& path) {
  // Opened (without access) rather than asked for attributes, so that a
  // link is followed to what it names.
  HANDLE h = CreateFileW(Wide(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // A file held open without sharing still exists.
    DWORD attr = GetFileAttributesW(Wide(path));
    if (attr == INVALID_FILE_ATTRIBUTES) return EntryKind::Missing;
    // This fallback does not follow a link, and it can only answer Directory or File.
    return (attr & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::Directory : EntryKind::File;
  }
  BY_HANDLE_FILE_INFORMATION info;
  // Stays Other for what opens but is no disk file, such as a console.
  EntryKind kind = EntryKind::Other;
  if (GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info))
    kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::Directory
                                                                   : EntryKind::File;
  CloseHandle(h);
  return kind;
}

bool MakeDirectory(const String& path) {
  if (CreateDirectoryW(Wide(path), nullptr)) return true;
  // The error is read before KindOf, whose own system calls may replace it. A file of that name
  // makes the result false.
  return GetLastError() == ERROR_ALREADY_EXISTS && KindOf(path) == EntryKind::Directory;
}

// FindFirstFileW opens the search and delivers an entry in the same call. The pending flag keeps
// that entry for the first NextEntry, which would otherwise step past it.
struct DirSearch {
  HANDLE handle = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW data{};
  bool pending = false;  // data holds an entry not handed out yet
};

DirSearch* OpenDirectory(const String& dir, int& error) {
  String pattern = dir;
  // "C:\a" becomes "C:\a\*", while "C:\a\" gets only the star. An empty dir gives "*", the current
  // directory; the test for empty also guards back().
  if (!pattern.empty() && !IsPathSeparator(pattern.back())) pattern += u'\\';
  pattern += u'*';
  auto* search = new DirSearch;
  search->handle = FindFirstFileW(Wide(pattern), &search->data);
  if (search->handle == INVALID_HANDLE_VALUE) {
    // Fetched before the delete, which might change the last error. The next line makes sure that
    // a null result never comes with error 0.
    error = static_cast<int>(GetLastError());
    if (error == 0) error = ERROR_FILE_NOT_FOUND;
    delete search;
    return nullptr;
  }
  search->pending = true;
  return search;
}

// The attributes are the system's own (FILE_ATTRIBUTE_* share the
// framework's values): read-only, hidden, system, directory, archive,
// reparse point (faSymLink) and any other bit it reports.
bool NextEntry(DirSearch* search, DirEntry& entry) {
  for (;;) {
    if (!search->pending && !FindNextFileW(search->handle, &search->data)) return false;
    // Cleared before the test for "." and "..", so that skipping one of them moves on to
    // FindNextFileW instead of meeting the same entry again.
    search->pending = false;
    const WIN32_FIND_DATAW& d = search->data;
    std::u16string_view name(reinterpret_cast<const char16_t*>(d.cFileName));
    if (name == u"." || name == u"..") continue;
    entry.name = String(name);
    entry.attr = static_cast<int>(d.dwFileAttributes);
    // The size comes in two 32-bit halves: high 1 and low 0 are 4294967296 bytes. Directories
    // report 0.
    entry.size =
        (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
            ? 0
            : static_cast<int64_t>((static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow);
    entry.modified = ToLocal(d.ftLastWriteTime);
    return true;
  }
}

void CloseDirectory(DirSearch* search) noexcept {
  if (search == nullptr) return;
  // A search handle is closed by FindClose; CloseHandle is not meant for it.
  FindClose(search->handle);
  delete search;
}

int NotFoundError() { return ERROR_FILE_NOT_FOUND; }

// Opens the file or creates it, and shares it fully, so that several programs can hold it open at
// once and compete in TryLockFile instead of failing here.
LockFileHandle OpenLockFile(const String& path) {
  HANDLE h = CreateFileW(Wide(path), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? kNoLockFile : reinterpret_cast<LockFileHandle>(h);
}

// The lock covers the file's first byte, which every holder asks for.
bool TryLockFile(LockFileHandle handle) {
  if (handle == kNoLockFile) return false;
  // The zeroed structure gives the offset 0, and the call below locks 1 byte from there. The
  // region may lie past the end, so an empty file can be locked too.
  OVERLAPPED at{};
  return LockFileEx(reinterpret_cast<HANDLE>(handle),
                    LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

// Must name the same offset and length as TryLockFile, since Windows unlocks only a region that
// matches the locked one. The handle stays open and can be locked again.
void UnlockFile(LockFileHandle handle) noexcept {
  if (handle == kNoLockFile) return;
  OVERLAPPED at{};
  UnlockFileEx(reinterpret_cast<HANDLE>(handle), 0, 1, 0, &at);
}

void CloseLockFile(LockFileHandle handle) noexcept {
  if (handle != kNoLockFile) CloseHandle(reinterpret_cast<HANDLE>(handle));
}

String UpperCase(std::u16string_view text) { return MapCase(text, LCMAP_UPPERCASE); }

String LowerCase(std::u16string_view text) { return MapCase(text, LCMAP_LOWERCASE); }

int CompareText(std::u16string_view a, std::u16string_view b) {
  int r =
      CompareStringEx(LOCALE_NAME_INVARIANT, NORM_IGNORECASE, Wide(a), static_cast<int>(a.size()),
                      Wide(b), static_cast<int>(b.size()), nullptr, nullptr, 0);
  // CompareStringEx returns 1, 2 or 3 for less, equal or greater and 0 for a failure. Taking off
  // CSTR_EQUAL, which is 2, leaves -1, 0 or 1.
  if (r == 0) return a.compare(b);
  return r - CSTR_EQUAL;
}

// Works on a single UTF-16 unit, so code points past 0xFFFF come back as they are, as does one
// whose lower case is not exactly one unit.
char32_t FoldCase(char32_t c) {
  if (c >= 0x10000) return c;
  char16_t unit = static_cast<char16_t>(c);
  String lower = MapCase(std::u16string_view(&unit, 1), LCMAP_LOWERCASE);
  return lower.size() == 1 ? lower[0] : c;
}

bool IsLetter(char32_t c) { return (TypeOf(c) & C1_ALPHA) != 0; }

bool IsLetterOrDigit(char32_t c) { return (TypeOf(c) & (C1_ALPHA | C1_DIGIT)) != 0; }

namespace {

// A nonspacing mark by its CT_CTYPE3 bits. Letters that carry an accent of
// their own ("ã") may have C3_NONSPACING too (Wine sets it), but they are
// letters (C3_ALPHA) and take their column.
bool IsNonspacingMark(WORD type3) {
  return (type3 & C3_NONSPACING) != 0 && (type3 & C3_ALPHA) == 0;
}

}  // namespace

String FoldAccentsAndCase(std::u16string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  String decomposed;
  // Without a buffer NormalizeString only estimates the length, and the estimate may prove too
  // small; hence the loop.
  int want = NormalizeString(NormalizationD, Wide(text), size, nullptr, 0);
  for (int attempt = 0; attempt < 4 && want > 0; ++attempt) {
    decomposed.assign(static_cast<size_t>(want), u'\0');
    const int got = NormalizeString(NormalizationD, Wide(text), size,
                                    reinterpret_cast<wchar_t*>(decomposed.data()), want);
    if (got > 0) {
      decomposed.resize(static_cast<size_t>(got));
      break;
    }
    // For a short buffer the result is the negated new estimate. If that is no larger than the
    // buffer just tried it is doubled, so each attempt has more room: 18 after a buffer of 20
    // becomes 36. Other errors set 0 and end the loop.
    want = GetLastError() == ERROR_INSUFFICIENT_BUFFER ? -got : 0;
    if (want <= static_cast<int>(decomposed.size())) want = want > 0 ? want * 2 : 0;
  }
  // A text the system will not decompose (a lone surrogate) keeps its
  // accents but still has its case folded.
  if (want <= 0) decomposed = String(text);
  std::vector<WORD> types(decomposed.size());
  String bare;
  bare.reserve(decomposed.size());
  if (GetStringTypeW(CT_CTYPE3, Wide(decomposed), static_cast<int>(decomposed.size()),
                     types.data())) {
    // Types and text run in step, one mask per code unit. "é" is by now "e" and U+0301, and only
    // the "e" is kept.
    for (size_t i = 0; i < decomposed.size(); ++i) {
      if (!IsNonspacingMark(types[i])) bare.push_back(decomposed[i]);
    }
  } else {
    bare = decomposed;
  }
  return MapCase(bare, LCMAP_LOWERCASE);
}

namespace {

// Both ends belong to the range.
struct Range {
  char32_t first, last;
};

// A binary search, so the tables must stay sorted and free of overlaps. It finds the first range
// that ends at or after c and then checks its start: for 0x2330 in kWide that is 0x23E9-0x23EC,
// which starts later, so the answer is false.
bool InRanges(const Range* begin, const Range* end, char32_t c) {
  const Range* r = std::lower_bound(begin, end, c,
                                    [](const Range& range, char32_t v) { return range.last < v; });
  return r != end && r->first <= c;
}

// East Asian Wide and Fullwidth: CJK, kana, Hangul syllables and jamo
// leads, fullwidth forms and the emoji shown as wide.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251}, {0x1F300, 0x1F64F},
    {0x1F680, 0x1F6FF}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// Format characters and enclosing marks, which take no column either.
constexpr Range kZero[] = {
    {0x00AD, 0x00AD}, {0x0488, 0x0489},   {0x0600, 0x0605},   {0x061C, 0x061C}, {0x06DD, 0x06DD},
    {0x070F, 0x070F}, {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E}, {0x2060, 0x2064},
    {0x2066, 0x206F}, {0x20DD, 0x20E0},   {0x20E2, 0x20E4},   {0xA670, 0xA672}, {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};

}  // namespace

// The tests for no column come first, because the wide ranges also hold marks: U+3099, a combining
// kana mark, lies within 0x3041-0x33FF.
int CodePointColumns(char32_t c) {
  if (InRanges(std::begin(kZero), std::end(kZero), c)) return 0;
  // Only a code point that is a whole UTF-16 unit can be asked about here; surrogates and those
  // past 0xFFFF go straight to the width table.
  if (c < 0x10000 && (c < 0xD800 || c > 0xDFFF)) {
    const wchar_t unit = static_cast<wchar_t>(c);
    WORD type = 0;
    if (GetStringTypeW(CT_CTYPE3, &unit, 1, &type) && IsNonspacingMark(type)) return 0;
  }
  return InRanges(std::begin(kWide), std::end(kWide), c) ? 2 : 1;
}

namespace {

// The characters of a single-byte code page's bytes 0x80-0xFF; 0 for a
// byte that is none. The five bytes Windows-1252 leaves undefined pass as
// the C1 controls of the same values, as ICU's converter has them.
struct HighHalf {
  // Indexed by the byte less 0x80, so the euro sign of Windows-1252, byte 0x80, is at 0.
  std::array<char16_t, 128> chars{};
};

const HighHalf* HighHalfOf(unsigned code_page) {
  auto make = [](unsigned cp) {
    HighHalf half;
    for (int b = 0x80; b <= 0xFF; ++b) {
      const char byte = static_cast<char>(b);
      wchar_t unit = 0;
      // MB_ERR_INVALID_CHARS makes an undefined byte fail, which leaves its entry at 0, instead of
      // yielding some default character.
      if (MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, &byte, 1, &unit, 1) != 1) continue;
      half.chars[static_cast<size_t>(b - 0x80)] = static_cast<char16_t>(unit);
    }
    return half;
  };
  // Both tables are built once, on the first call for whatever code page, and last until the
  // program ends, so callers may keep the pointer and must not free it.
  static const HighHalf k1252 = make(1252);
  static const HighHalf k28591 = make(28591);
  return code_page == 1252 ? &k1252 : code_page == 28591 ? &k28591 : nullptr;
}

}  // namespace

// One byte gives one code unit, so bad is simply the index of the byte. An unknown code page also
// returns false, with bad at 0.
bool DecodeCodePage(std::string_view bytes, unsigned code_page, String& text, size_t& bad) {
  bad = 0;
  text.clear();
  const HighHalf* half = HighHalfOf(code_page);
  if (half == nullptr) return false;
  text.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    const char16_t c = b < 0x80 ? static_cast<char16_t>(b) : half->chars[b - 0x80];
    if (b >= 0x80 && c == 0) {
      bad = i;
      text.clear();
      return false;
    }
    text.push_back(c);
  }
  return true;
}

bool EncodeCodePage(std::u16string_view text, unsigned code_page, std::string& bytes, size_t& bad) {
  bad = 0;
  bytes.clear();
  const HighHalf* half = HighHalfOf(code_page);
  if (half == nullptr) return false;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < 0x80) {
      bytes.push_back(static_cast<char>(c));
      continue;
    }
    // Units are converted one by one, so half of a surrogate pair has no byte and bad names the
    // first half.
    const wchar_t unit = static_cast<wchar_t>(c);
    char byte = 0;
    BOOL used_default = FALSE;
    // Without WC_NO_BEST_FIT_CHARS the system may put a similar character in place of one the code
    // page lacks, and the text would change unnoticed.
    const int n = WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, &unit, 1, &byte, 1, nullptr,
                                      &used_default);
    // What the code page holds comes back as itself when decoded.
    const auto b = static_cast<unsigned char>(byte);
    // The test for b below 0x80 must precede the table access, where b - 0x80 would otherwise be
    // out of range. It also refuses a "?" given for a character outside ASCII.
    if (n != 1 || used_default || b < 0x80 || half->chars[b - 0x80] != c) {
      bad = i;
      bytes.clear();
      return false;
    }
    bytes.push_back(byte);
  }
  return true;
}

}  // namespace nvk::rtl::port
