#include <nvk/rtl/exception.h>
#include <nvk/rtl/files.h>
#include <nvk/rtl/port.h>

#include <string>
#include <vector>

namespace nvk::rtl {

namespace {

// Code points folded to one letter case, so that matching never depends on
// it; simple folding keeps one code point for one, as "?" needs.
std::vector<char32_t> Folded(std::u16string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    out.push_back(port::FoldCase(c));
  }
  return out;
}

// Wildcard match: "*" any run, "?" one code point. Backtracks only to the
// last "*", which is enough because a later "*" absorbs any earlier choice.
bool Matches(const std::vector<char32_t>& pat, const std::vector<char32_t>& name) {
  size_t p = 0, n = 0, star = SIZE_MAX, resume = 0;
  while (n < name.size()) {
    if (p < pat.size() && (pat[p] == '?' || (pat[p] != '*' && pat[p] == name[n]))) {
      ++p;
      ++n;
    } else if (p < pat.size() && pat[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != SIZE_MAX) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

TDateTime ToDateTime(const port::LocalTime& t) {
  return EncodeDate(t.year, t.month, t.day) +
         EncodeTime(t.hour, t.minute, t.second > 59 ? 59 : t.second, t.msec);
}

// Where the directory part of a path ends (after its last separator), or
// npos when there is none.
size_t LastSeparator(const String& path) {
  for (size_t i = path.size(); i > 0; --i)
    if (port::IsPathSeparator(path[i - 1])) return i - 1;
  return String::npos;
}

}  // namespace

namespace detail {

struct SearchState {
  port::DirSearch* dir = nullptr;
  std::vector<char32_t> pattern;
  bool match_all = false;
  int exclude = 0;
  ~SearchState() { port::CloseDirectory(dir); }
};

void SearchStateDeleter::operator()(SearchState* state) const noexcept { delete state; }

}  // namespace detail

bool FileExists(const String& FileName) { return port::KindOf(FileName) == port::EntryKind::File; }

bool DirectoryExists(const String& Directory) {
  return port::KindOf(Directory) == port::EntryKind::Directory;
}

bool ForceDirectories(const String& Dir) {
  if (Dir.empty()) throw EInOutError(u"Unable to create directory");
  String path = Dir;
  while (path.size() > 1 && port::IsPathSeparator(path.back())) path.pop_back();
  // Create each level from the top; levels that exist already are fine. A
  // drive ("C:") is no level to create.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && !port::IsPathSeparator(path[pos])) continue;
    String level = path.substr(0, pos);
    if (level.back() == u':' || port::IsPathSeparator(level.back())) continue;
    if (!port::MakeDirectory(level)) return false;
  }
  return DirectoryExists(path);
}

bool DeleteFile(const String& FileName) { return port::RemoveFile(FileName); }

int FindFirst(const String& Path, int Attr, TSearchRec& F) {
  FindClose(F);
  size_t slash = LastSeparator(Path);
  String dir = slash == String::npos ? String(u".") : Path.substr(0, slash + 1);
  String mask = slash == String::npos ? Path : Path.substr(slash + 1);

  auto state =
      std::unique_ptr<detail::SearchState, detail::SearchStateDeleter>(new detail::SearchState);
  int error = 0;
  state->dir = port::OpenDirectory(dir, error);
  if (state->dir == nullptr) return error != 0 ? error : port::NotFoundError();
  state->match_all = mask == u"*" || mask == u"*.*";
  state->pattern = Folded(mask);
  state->exclude = ~Attr & (faHidden | faSysFile | faVolumeID | faDirectory);
  F.ExcludeAttr = state->exclude;
  F.FindHandle = std::move(state);
  int rc = FindNext(F);
  if (rc != 0) FindClose(F);
  return rc;
}

int FindNext(TSearchRec& F) {
  detail::SearchState* s = F.FindHandle.get();
  if (s == nullptr) return port::NotFoundError();
  port::DirEntry e;
  while (port::NextEntry(s->dir, e)) {
    if (!s->match_all && !Matches(s->pattern, Folded(e.name))) continue;
    if ((e.attr & s->exclude) != 0) continue;
    F.Name = std::move(e.name);
    F.Attr = e.attr;
    F.Size = e.size;
    F.TimeStamp = ToDateTime(e.modified);
    return 0;
  }
  return port::NotFoundError();
}

void FindClose(TSearchRec& F) { F.FindHandle.reset(); }

}  // namespace nvk::rtl
