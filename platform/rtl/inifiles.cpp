#include <nvk/rtl/inifiles.h>
#include <nvk/rtl/port.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace nvk::rtl {

namespace {

constexpr std::string_view kBreak = "\r\n";

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

std::string_view TrimBytes(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool IsAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool IsAscii(std::u16string_view s) {
  for (char16_t c : s)
    if (c >= 0x80) return false;
  return true;
}

char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? c + 32 : c; }

// A name of the file (UTF-8 bytes) against a name asked for, without regard
// to letter case. ASCII names, the common case, skip the conversion.
bool SameName(std::string_view file_name, std::u16string_view wanted) {
  if (IsAscii(file_name) && IsAscii(wanted)) {
    if (file_name.size() != wanted.size()) return false;
    for (size_t i = 0; i < wanted.size(); ++i)
      if (AsciiLower(static_cast<char16_t>(file_name[i])) != AsciiLower(wanted[i])) return false;
    return true;
  }
  return SameText(FromUtf8(file_name), wanted);
}

bool HasBreak(std::u16string_view s) {
  return s.find_first_of(u"\r\n") != std::u16string_view::npos;
}

bool Trimmed(std::u16string_view s) { return s.empty() || (s.front() > u' ' && s.back() > u' '); }

// The file's text cut into lines (views into the text), without the byte
// order mark and the line breaks.
std::vector<std::string_view> SplitLines(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\r' && c != '\n') continue;
    lines.push_back(text.substr(start, i - start));
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Where a section and a key stand among the lines.
struct Lookup {
  bool section = false;    // the section was found
  bool key = false;        // the key was found in it
  size_t key_line = 0;     // the key's line
  std::string_view name;   // the key as the file spells it (trimmed)
  std::string_view value;  // its value (trimmed)
  size_t last_entry = 0;   // the section's last non-blank line
};

// Finds the first section named Section and, when Ident is given, its first
// key named Ident.
Lookup Find(const std::vector<std::string_view>& lines, std::u16string_view section,
            const std::u16string_view* ident) {
  Lookup r;
  bool inside = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view body = TrimBytes(lines[i]);
    if (!body.empty() && body.front() == '[') {
      if (inside) break;  // the section ended
      std::string_view name = body.substr(1);
      name = TrimBytes(name.substr(0, name.find(']')));
      if (SameName(name, section)) {
        inside = r.section = true;
        r.last_entry = i;
      }
      continue;
    }
    if (!inside || body.empty()) continue;
    r.last_entry = i;
    if (ident == nullptr || r.key || body.front() == ';') continue;
    size_t eq = body.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = TrimBytes(body.substr(0, eq));
    if (SameName(key, *ident)) {
      r.key = true;
      r.key_line = i;
      r.name = key;
      r.value = TrimBytes(body.substr(eq + 1));
    }
  }
  return r;
}

// A name for the temporary file beside the target that can never collide
// with an INI name: ".<name>.<unique>.tmp".
String TempName(const String& path) {
  static std::atomic<unsigned> counter{0};
  size_t slash = String::npos;
  for (size_t i = path.size(); i > 0 && slash == String::npos; --i)
    if (port::IsPathSeparator(path[i - 1])) slash = i - 1;
  String dir = slash == String::npos ? String() : path.substr(0, slash + 1);
  String base = slash == String::npos ? path : path.substr(slash + 1);
  // The clock, a counter and where this library was loaded (which differs
  // from process to process) make clashes rare; creating the file only when
  // the name is free makes them harmless.
  auto now =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  auto here = static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&counter) >> 12);
  char unique[64];
  std::snprintf(unique, sizeof unique, "%llx%x", (now ^ (here << 20)) & 0xFFFFFFFFFFFFull,
                counter.fetch_add(1, std::memory_order_relaxed) & 0xFFFFu);
  return dir + u"." + base + u"." + FromUtf8(unique) + u".tmp";
}

// Writes text to a new temporary file, created with the permission bits
// mode (less the umask), and puts it in the place of path in one step.
bool ReplaceFile(const String& path, std::string_view text, uint32_t mode) {
  String tmp;
  port::CreateStatus created = port::CreateStatus::Exists;
  for (int attempt = 0; attempt < 16 && created == port::CreateStatus::Exists; ++attempt) {
    tmp = TempName(path);
    created = port::WriteNewFile(tmp, text, mode);
  }
  if (created != port::CreateStatus::Ok) return false;
  if (port::RenameOver(tmp, path)) return true;
  port::RemoveFile(tmp);
  return false;
}

}  // namespace

bool IsValidIniKey(std::u16string_view Ident) {
  if (HasBreak(Ident) || Ident.find(u'=') != std::u16string_view::npos) return false;
  if (!Ident.empty() && (Ident.front() == u'[' || Ident.front() == u';')) return false;
  return Trimmed(Ident);
}

TIniFile::TIniFile(String FileName) : FFileName(std::move(FileName)) {}

TIniFile::~TIniFile() = default;

TIniFile::LoadResult TIniFile::Load() const {
  Snapshot& snap = FSnapshot;
  if (snap.valid) {
    // The text read a moment ago serves again while the file is the same
    // file, unchanged: this spares a read in every read-then-write.
    port::FileIdentity now;
    if (port::Identify(FFileName, now) && now == snap.id) return LoadResult::kOk;
    snap.valid = false;
  }
  switch (port::ReadRegularFile(FFileName, snap.text, snap.id, snap.mode)) {
    case port::ReadStatus::Missing:
      return LoadResult::kMissing;
    case port::ReadStatus::Failed:
      return LoadResult::kFailed;
    case port::ReadStatus::Ok:
      break;
  }
  snap.valid = true;
  return LoadResult::kOk;
}

String TIniFile::ReadString(std::u16string_view Section, std::u16string_view Ident,
                            std::u16string_view Default) const {
  switch (Load()) {
    case LoadResult::kMissing:
      return String(Default);
    case LoadResult::kFailed:
      throw EIniFileException(u"Unable to read from " + FFileName);
    case LoadResult::kOk:
      break;
  }
  Lookup r = Find(SplitLines(FSnapshot.text), Section, &Ident);
  return r.key ? FromUtf8(r.value) : String(Default);
}

int TIniFile::ReadInteger(std::u16string_view Section, std::u16string_view Ident,
                          int Default) const {
  String text = ReadString(Section, Ident, u"");
  std::optional<int64_t> v = TryStrToInt64(text);
  if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max())
    return Default;
  return static_cast<int>(*v);
}

bool TIniFile::SectionExists(std::u16string_view Section) const {
  LoadResult loaded = Load();
  if (loaded == LoadResult::kFailed) throw EIniFileException(u"Unable to read from " + FFileName);
  return loaded == LoadResult::kOk && Find(SplitLines(FSnapshot.text), Section, nullptr).section;
}

bool TIniFile::ValueExists(std::u16string_view Section, std::u16string_view Ident) const {
  LoadResult loaded = Load();
  if (loaded == LoadResult::kFailed) throw EIniFileException(u"Unable to read from " + FFileName);
  return loaded == LoadResult::kOk && Find(SplitLines(FSnapshot.text), Section, &Ident).key;
}

void TIniFile::WriteString(std::u16string_view Section, std::u16string_view Ident,
                           std::u16string_view Value) {
  if (HasBreak(Section) || Section.find(u']') != std::u16string_view::npos || !Trimmed(Section))
    throw EIniFileException(u"Invalid INI section \"" + String(Section) + u"\"");
  if (!IsValidIniKey(Ident)) throw EIniFileException(u"Invalid INI key \"" + String(Ident) + u"\"");
  if (HasBreak(Value))
    throw EIniFileException(u"Invalid INI value for key \"" + String(Ident) + u"\"");

  LoadResult loaded = Load();
  if (loaded == LoadResult::kFailed) throw EIniFileException(u"Unable to write to " + FFileName);
  // Whatever happens next, the file will not be the one remembered.
  std::string old = std::move(FSnapshot.text);
  FSnapshot.valid = false;
  uint32_t mode = loaded == LoadResult::kOk ? FSnapshot.mode : 0666;
  std::vector<std::string_view> lines = SplitLines(old);
  Lookup r = Find(lines, Section, &Ident);
  std::string value = ToUtf8(Value);

  std::string out;
  out.reserve(old.size() + Ident.size() + value.size() + Section.size() + 16);
  auto put_entry = [&](std::string_view key) {
    out.append(key);
    out += '=';
    out += value;
    out.append(kBreak);
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    if (r.key && i == r.key_line) {
      put_entry(r.name);
      continue;
    }
    out.append(lines[i]);
    out.append(kBreak);
    if (r.section && !r.key && i == r.last_entry) put_entry(ToUtf8(Ident));
  }
  if (!r.section) {
    out += '[';
    out += ToUtf8(Section);
    out += ']';
    out.append(kBreak);
    put_entry(ToUtf8(Ident));
  }
  if (!ReplaceFile(FFileName, out, mode))
    throw EIniFileException(u"Unable to write to " + FFileName);
}

void TIniFile::WriteInteger(std::u16string_view Section, std::u16string_view Ident, int Value) {
  WriteString(Section, Ident, IntToStr(Value));
}

}  // namespace nvk::rtl
