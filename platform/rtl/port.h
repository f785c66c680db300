#pragma once
// The operating system under rtl: the few calls where POSIX and Windows
// differ, each with one meaning on both (port_posix.cpp, port_win32.cpp).
// Files, INI files and text use these and nothing of the system directly.
//
// Paths are UTF-16 text: Windows takes them as they are (the wide API, so
// no character is lost to a code page), POSIX as UTF-8. Both take "/" as a
// separator; Windows takes "\" too. No function here raises.

#include <nvk/rtl/string.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace nvk::rtl::port {

// True for a character that separates a path's levels here.
bool IsPathSeparator(char16_t c);

// What tells one version of a file from another without reading it: the
// file itself (volume and file number: a file renamed into its place is
// another file), its size and its times at the finest grain the system
// keeps (nanoseconds on POSIX, 100 ns on Windows).
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  int64_t size = 0;
  int64_t write_time = 0;
  int64_t change_time = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

enum class ReadStatus { Ok, Missing, Failed };

// Reads the whole of a regular file, in binary. The identity is taken
// before reading, so a change made meanwhile shows as another version next
// time. mode is what a replacement of the file should get (the permission
// bits on POSIX; unused on Windows). Missing when there is no such file
// (or no such directory above it); Failed for anything that is no regular
// file (a directory, a FIFO) or cannot be read.
ReadStatus ReadRegularFile(const String& path, std::string& bytes, FileIdentity& id,
                           uint32_t& mode);
// The identity of the file at path now; false when it cannot be had.
bool Identify(const String& path, FileIdentity& id);

// A file open for reading piece by piece.
using FileHandle = intptr_t;
inline constexpr FileHandle kNoFile = -1;
enum class OpenStatus { Ok, Missing, Directory, Failed };
// Opens a regular file for reading, in binary, without blocking on a FIFO,
// and shared with writers and with its removal (on Windows too). Missing,
// Directory, or Failed (no regular file, or it cannot be opened) leave
// handle at kNoFile. id is the file's identity, as Identify gives it.
OpenStatus OpenForReading(const String& path, FileHandle& handle, FileIdentity& id);
// Reads up to size bytes: how many, 0 at the end, < 0 for an error.
long ReadSome(FileHandle handle, char* buffer, size_t size);
// Back to the start of the file.
bool Rewind(FileHandle handle);
void CloseFile(FileHandle handle) noexcept;

enum class CreateStatus { Ok, Exists, Failed };
// Creates a file that does not exist yet and writes bytes to it, in binary
// (permission bits mode less the umask on POSIX). Exists when the name is
// taken; a failed write removes what it created.
CreateStatus WriteNewFile(const String& path, std::string_view bytes, uint32_t mode);
// Puts the file from into the place of to in one step, replacing what is
// there: readers see the old file or the new one, never a mix.
bool RenameOver(const String& from, const String& to);
// Removes a file (never a directory).
bool RemoveFile(const String& path);

enum class EntryKind { Missing, File, Directory, Other };
// What path names, links followed.
EntryKind KindOf(const String& path);
// Creates one directory; true when it was created or a directory of that
// name is already there.
bool MakeDirectory(const String& path);

// A time on the local clock, broken down.
struct LocalTime {
  int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0, msec = 0;
};

// One entry of a directory, with the framework's attribute bits (faReadOnly
// and the rest of rtl/files.h), taken from the system as FindFirst
// documents.
struct DirEntry {
  String name;
  int attr = 0;
  int64_t size = 0;
  LocalTime modified;
};

struct DirSearch;
// Opens a directory for listing: the search, or null and a non-zero error
// code.
DirSearch* OpenDirectory(const String& dir, int& error);
// The next entry ("." and ".." are skipped); false at the end.
bool NextEntry(DirSearch* search, DirEntry& entry);
void CloseDirectory(DirSearch* search) noexcept;
// The error code of "nothing found".
int NotFoundError();

// Advisory locks on lock files, between processes and between handles of
// one process alike: flock on POSIX, LockFileEx on Windows. A lock goes with
// its handle: closing it, or the end of the process, lets it go.
using LockFileHandle = intptr_t;
inline constexpr LockFileHandle kNoLockFile = -1;
// Opens the lock file at path, creating it empty when missing (never
// following a symbolic link on POSIX); kNoLockFile when that fails.
LockFileHandle OpenLockFile(const String& path);
// Takes the exclusive lock without waiting; true when it is taken.
bool TryLockFile(LockFileHandle handle);
// Lets the lock go; harmless when it is not held.
void UnlockFile(LockFileHandle handle) noexcept;
void CloseLockFile(LockFileHandle handle) noexcept;

// Case mapping and comparison of the system: ICU on POSIX, the Win32 NLS
// functions on Windows (which map one code unit to one, so "ß" stays, and
// know no final sigma). See UpperCase in rtl/string.h.
String UpperCase(std::u16string_view text);
String LowerCase(std::u16string_view text);
int CompareText(std::u16string_view a, std::u16string_view b);
// One code point folded to one letter case (for wildcard matching).
char32_t FoldCase(char32_t c);
bool IsLetter(char32_t c);
bool IsLetterOrDigit(char32_t c);

// Text without regard to accents or letter case: decomposed (NFD), its
// nonspacing marks (general category Mn) removed, and case-folded. ICU on
// POSIX folds fully ("ß" becomes "ss"); Windows (NormalizeString and
// LCMapStringEx) lowercases one code unit to one, so "ß" stays "ß" there.
String FoldAccentsAndCase(std::u16string_view text);

// The terminal columns of one code point: 0 for nonspacing and enclosing
// marks and format characters, 2 for East Asian Wide and Fullwidth, else 1.
// ICU's properties on POSIX; on Windows the system's character types
// (CT_CTYPE3 C3_NONSPACING) and a table of the wide ranges.
int CodePointColumns(char32_t c);

// The single-byte code pages documents may be kept in: 1252
// (windows-1252) and 28591 (iso-8859-1); ICU's converters on POSIX,
// MultiByteToWideChar and WideCharToMultiByte on Windows. Neither replaces
// what it cannot convert: decoding gives false and bad the offset of the
// first byte that is no character of the code page (the five bytes 1252
// leaves undefined pass as the C1 controls of their values);
// encoding gives false and bad the code unit offset of the first character
// the code page cannot hold (no best fit: "ā" is not written as "a").
bool DecodeCodePage(std::string_view bytes, unsigned code_page, String& text, size_t& bad);
bool EncodeCodePage(std::u16string_view text, unsigned code_page, std::string& bytes, size_t& bad);

}  // namespace nvk::rtl::port
