#pragma once
// TIniFile: named values in sections of a text file, read from and written
// to the disk at every call.

#include <nvk/rtl/exception.h>
#include <nvk/rtl/object.h>
#include <nvk/rtl/port.h>
#include <nvk/rtl/string.h>

#include <cstdint>
#include <string>

namespace nvk::rtl {

// A file that an INI object cannot read or write.
class EIniFileException : public Exception {
 public:
  using Exception::Exception;
};

// An INI file: lines "[Section]" and "Key=Value".
//
// The format as read:
//  - UTF-8 text, with or without a byte order mark; lines end at CR, LF or
//    CR LF;
//  - a line whose first non-blank character is "[" starts a section, named
//    by the text up to "]" (or the end of the line), trimmed;
//  - in a section, a line with "=" is a key: the key is the text before the
//    first "=", the value the text after it, both trimmed of characters up to
//    U+0020 (quotation marks are kept); a line that starts with ";" is a
//    comment, and other lines are ignored;
//  - section and key names are matched without regard to letter case; when
//    a name appears twice, the first one counts.
//
// Every call looks at the file anew, so two objects (or processes) on the
// same file see each other's writes. An object keeps the text it read last
// together with the file's identity (device, inode, size, modification and
// change times) and uses that text again only while a stat of the file
// shows the same identity; a write always starts from the file as it is
// then. An object serves one thread at a time.
//
// A write keeps every other line of the file byte for byte, changes only the
// value of the key's line (keeping the key as the file spells it), or adds
// the key after the section's last entry, or adds the section and the key
// at the end of the file; the file is created on the first write. It is
// written as UTF-8 without a byte order mark, each line ending in CR LF.
// The new text goes to a temporary file in the same directory (named
// ".<name>.<random>.tmp", so it never ends in ".ini") that then replaces the
// file by a rename: a failing write (full disk) or a process that dies in
// the middle leaves the old file whole. The new file gets the old one's
// permission bits, less those the process's umask clears. It is not flushed
// to the disk, so durability against power loss is the file system's.
class TIniFile : public TObject {
 public:
  // Opening does not touch the disk.
  explicit TIniFile(String FileName);
  ~TIniFile() override;

  const String& FileName() const noexcept { return FFileName; }

  // The value of Ident in Section, or Default when the file, the section or
  // the key is missing. Raises EIniFileException "Unable to read from <file>"
  // when the file exists but cannot be read.
  String ReadString(std::u16string_view Section, std::u16string_view Ident,
                    std::u16string_view Default) const;
  // The value read as a decimal whole number with an optional sign, or
  // Default when the key is missing or its value is no number in the 32-bit
  // range.
  int ReadInteger(std::u16string_view Section, std::u16string_view Ident, int Default) const;
  bool SectionExists(std::u16string_view Section) const;
  bool ValueExists(std::u16string_view Section, std::u16string_view Ident) const;

  // Sets Ident in Section to Value, written as given (reading trims it).
  // Raises EIniFileException "Unable to write to <file>" when the file
  // cannot be read or written (its old text then stays in place). Names the
  // format cannot hold raise EIniFileException before anything is written:
  // "Invalid INI section \"<name>\"" (a line break, "]", blanks at an end),
  // "Invalid INI key \"<name>\"" (see IsValidIniKey), and "Invalid INI value
  // for key \"<name>\"" (a line break).
  void WriteString(std::u16string_view Section, std::u16string_view Ident,
                   std::u16string_view Value);
  void WriteInteger(std::u16string_view Section, std::u16string_view Ident, int Value);

 private:
  // The text last read and the identity of the file it came from.
  struct Snapshot {
    bool valid = false;
    port::FileIdentity id;
    uint32_t mode = 0;
    std::string text;
  };
  enum class LoadResult { kOk, kMissing, kFailed };
  // Brings FSnapshot up to the file on disk.
  LoadResult Load() const;

  String FFileName;
  mutable Snapshot FSnapshot;
};

// True when Ident can be a key of an INI file: no line break, no "=", not
// starting with "[" or ";", and no character up to U+0020 at either end
// (which reading would trim away).
bool IsValidIniKey(std::u16string_view Ident);

}  // namespace nvk::rtl
