#pragma once
// Files and directories of the framework: existence checks, directory
// creation, deletion, and the file search FindFirst/FindNext/FindClose.
//
// Paths are UTF-16 text, converted to UTF-8 at the system call. The path
// separator is "/" on POSIX. None of these functions raises for a failure of
// the file system: they report it in their result, as the framework does.

#include <nvk/rtl/dates.h>
#include <nvk/rtl/string.h>

#include <cstdint>
#include <memory>

namespace nvk::rtl {

// The framework's file attribute values.
inline constexpr int faReadOnly = 0x01;
inline constexpr int faHidden = 0x02;
inline constexpr int faSysFile = 0x04;
inline constexpr int faVolumeID = 0x08;
inline constexpr int faDirectory = 0x10;
inline constexpr int faArchive = 0x20;
inline constexpr int faSymLink = 0x400;
// Every attribute of the classic set: the search finds hidden, system,
// read-only and directory entries too.
inline constexpr int faAnyFile = 0x1FF;

// True when FileName names an existing regular file (symbolic links are
// followed); directories, devices, FIFOs and sockets are no files here, so
// that nobody opens them as one.
bool FileExists(const String& FileName);
// True when Directory names an existing directory (links are followed).
// A trailing separator is allowed.
bool DirectoryExists(const String& Directory);
// Creates Dir and every missing level above it; a trailing separator is
// allowed. True when the directory exists afterwards. An empty text raises
// EInOutError "Unable to create directory".
bool ForceDirectories(const String& Dir);
// Removes a file (never a directory). True when it was removed.
bool DeleteFile(const String& FileName);

namespace detail {
struct SearchState;
struct SearchStateDeleter {
  void operator()(SearchState* state) const noexcept;
};
}  // namespace detail

// One entry found by FindFirst/FindNext. Holds the open search, so it is
// move-only; FindClose (or destruction) ends the search.
struct TSearchRec {
  String Name;            // the entry's name, without its directory
  int Attr = 0;           // its attributes (see FindFirst)
  int64_t Size = 0;       // its size in bytes (0 for directories)
  TDateTime TimeStamp{};  // its last modification, local time
  int ExcludeAttr = 0;    // faHidden/faSysFile/faDirectory not asked for
  std::unique_ptr<detail::SearchState, detail::SearchStateDeleter> FindHandle;
};

// Starts a search for the entries that match Path: a directory (up to the
// last "/", the current directory when there is none) and a name pattern in
// which "*" stands for any run of characters and "?" for one character,
// matched without regard to letter case ("*.ini" finds "A.INI"); "*.*"
// matches every name. "." and ".." are never found.
//
// An entry is found unless it carries faHidden, faSysFile or faDirectory
// while Attr does not ask for it. Attributes on POSIX, from the entry itself
// or, for a symbolic link, from what it points to:
//   faDirectory  a directory; faArchive  a regular file;
//   faSysFile    any other kind (device, FIFO, socket, dangling link);
//   faHidden     a name that starts with ".";
//   faReadOnly   the owner's write permission bit is clear;
//   faSymLink    the entry is a symbolic link.
// Names that are not valid UTF-8 come back with U+FFFD in place of the bad
// bytes.
//
// Gives 0 and fills F with the first entry; otherwise a non-zero error code
// (ENOENT when nothing matches, or the error of opening the directory) and
// the search is already closed. Entries come in the order of the directory.
int FindFirst(const String& Path, int Attr, TSearchRec& F);
// The next entry of the search: 0, or non-zero when there is none left.
int FindNext(TSearchRec& F);
// Ends the search; harmless on a search that is already closed.
void FindClose(TSearchRec& F);

}  // namespace nvk::rtl
