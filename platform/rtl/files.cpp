#include <dirent.h>
#include <fcntl.h>
#include <nvk/rtl/exception.h>
#include <nvk/rtl/files.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

namespace nvk::rtl {

namespace {

bool StatPath(const String& name, struct stat& st) {
  return ::stat(ToUtf8(name).c_str(), &st) == 0;
}

// Code points folded to one letter case, so that matching never depends on
// it; simple folding keeps one code point for one, as "?" needs.
std::vector<UChar32> Folded(std::u16string_view text) {
  std::vector<UChar32> out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    UChar32 c;
    U16_NEXT(text.data(), i, text.size(), c);
    out.push_back(u_foldCase(c, U_FOLD_CASE_DEFAULT));
  }
  return out;
}

// Wildcard match: "*" any run, "?" one code point. Backtracks only to the
// last "*", which is enough because a later "*" absorbs any earlier choice.
bool Matches(const std::vector<UChar32>& pat, const std::vector<UChar32>& name) {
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

TDateTime LocalTime(const struct timespec& ts) {
  std::tm local{};
  std::time_t t = ts.tv_sec;
  if (localtime_r(&t, &local) == nullptr) return 0;
  return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         EncodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                    static_cast<int>(ts.tv_nsec / 1000000));
}

}  // namespace

namespace detail {

struct SearchState {
  DIR* dir = nullptr;
  std::vector<UChar32> pattern;
  bool match_all = false;
  int exclude = 0;
  ~SearchState() {
    if (dir != nullptr) ::closedir(dir);
  }
};

void SearchStateDeleter::operator()(SearchState* state) const noexcept { delete state; }

}  // namespace detail

bool FileExists(const String& FileName) {
  struct stat st;
  return StatPath(FileName, st) && S_ISREG(st.st_mode);
}

bool DirectoryExists(const String& Directory) {
  struct stat st;
  return StatPath(Directory, st) && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const String& Dir) {
  if (Dir.empty()) throw EInOutError(u"Unable to create directory");
  std::string path = ToUtf8(Dir);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Create each level from the top; levels that exist already are fine.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string level = path.substr(0, pos);
    if (::mkdir(level.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteFile(const String& FileName) { return ::unlink(ToUtf8(FileName).c_str()) == 0; }

int FindFirst(const String& Path, int Attr, TSearchRec& F) {
  FindClose(F);
  size_t slash = Path.rfind(u'/');
  String dir = slash == String::npos ? String(u".") : Path.substr(0, slash + 1);
  String mask = slash == String::npos ? Path : Path.substr(slash + 1);

  auto state =
      std::unique_ptr<detail::SearchState, detail::SearchStateDeleter>(new detail::SearchState);
  state->dir = ::opendir(ToUtf8(dir).c_str());
  if (state->dir == nullptr) return errno != 0 ? errno : ENOENT;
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
  if (s == nullptr) return ENOENT;
  while (dirent* e = ::readdir(s->dir)) {
    std::string_view raw(e->d_name);
    if (raw == "." || raw == "..") continue;
    String name = FromUtf8(raw);
    if (!s->match_all && !Matches(s->pattern, Folded(name))) continue;

    struct stat st;
    bool is_link = false;
    int fd = ::dirfd(s->dir);
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished
    if (S_ISLNK(st.st_mode)) {
      is_link = true;
      struct stat target;
      if (::fstatat(fd, e->d_name, &target, 0) == 0) st = target;
    }
    int attr = 0;
    if (S_ISDIR(st.st_mode))
      attr |= faDirectory;
    else if (S_ISREG(st.st_mode))
      attr |= faArchive;
    else
      attr |= faSysFile;
    if (raw.front() == '.') attr |= faHidden;
    if ((st.st_mode & S_IWUSR) == 0 && !S_ISLNK(st.st_mode)) attr |= faReadOnly;
    if (is_link) attr |= faSymLink;
    if ((attr & s->exclude) != 0) continue;

    F.Name = std::move(name);
    F.Attr = attr;
    F.Size = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
    F.TimeStamp = LocalTime(st.st_mtim);
    return 0;
  }
  return ENOENT;
}

void FindClose(TSearchRec& F) { F.FindHandle.reset(); }

}  // namespace nvk::rtl
