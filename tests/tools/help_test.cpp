// The conventions of the nvk tool through the built binary: messages for
// typos, `nvk help COMMAND`, examples in every --help, -q and -v, and the
// man page, shell completions and installed files made from the same texts.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "tool_runner.h"

namespace {

using nvk_test::ToolTest;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::vector<std::string> kCommands = {"convert", "validate", "show",
                                            "export",  "import",   "telemetry event"};

std::vector<std::string> Words(const std::string& command) {
  std::vector<std::string> out;
  std::istringstream in(command);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The long options a --help lists ("--from", "--max-width").
std::vector<std::string> LongOptions(const std::string& help) {
  std::vector<std::string> out;
  const std::regex option(R"(^\s+(?:-\w, )?(--[a-z][a-z-]*))");
  std::istringstream in(help);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, option)) out.push_back(m[1]);
  }
  return out;
}

constexpr const char* kDoc =
    R"([{"Items":[[{"Value":"1","Type":"string","Size":1,"Name":"id"}]],"Name":"t"}])";

class HelpTest : public ToolTest {};

TEST_F(HelpTest, TyposGetTheClosestNameAndExitTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"shw"}, "nvk: unknown command 'shw' (did you mean 'show'?)\n"},
      {{"exprot", "--db", "x"}, "nvk: unknown command 'exprot' (did you mean 'export'?)\n"},
      {{"frobnicate"}, "nvk: unknown command 'frobnicate'\n"},
      {{"telemetry", "evnt"}, "nvk: unknown command 'evnt' (did you mean 'event'?)\n"},
      {{"show", "--fromm", "1"}, "nvk: show: unknown option '--fromm' (did you mean '--from'?)\n"},
      {{"convert", "--output-encodng=utf-8"},
       "nvk: convert: unknown option '--output-encodng' (did you mean '--output-encoding'?)\n"},
      {{"show", "--frmat", "csv"},
       "nvk: show: unknown option '--frmat' (did you mean '--format'?)\n"},
      {{"validate", "--zzzzzz"}, "nvk: validate: unknown option '--zzzzzz'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const nvk_test::ToolResult r = Run(c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, StartsWith(c.message));
  }
}

TEST_F(HelpTest, HelpCommandIsTheCommandsHelpAndEveryHelpEndsWithExamplesOfIt) {
  EXPECT_EQ(Ok({"help"}), Ok({"--help"}));
  for (const std::string& command : kCommands) {
    SCOPED_TRACE(command);
    std::vector<std::string> help = {"help"}, flag = Words(command);
    for (const std::string& w : flag) help.push_back(w);
    flag.push_back("--help");
    const std::string text = Ok(flag);
    EXPECT_EQ(Ok(help), text);
    // Two or three examples at the end, each of this command.
    const size_t at = text.find("\nExamples:\n");
    ASSERT_NE(at, std::string::npos);
    std::istringstream examples(text.substr(at + 11));
    int count = 0;
    for (std::string line; std::getline(examples, line);) {
      if (line.empty()) continue;
      EXPECT_THAT(line, StartsWith("  nvk " + command + " "));
      ++count;
    }
    EXPECT_GE(count, command == "telemetry event" ? 1 : 2);
    EXPECT_LE(count, 3);
  }
}

TEST_F(HelpTest, QuietLeavesOutSummariesAndVerboseSaysEachStep) {
  nvk_test::WriteFile(Path("in.json"), kDoc);
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::vector<std::string> steps;  // on standard error, in order
  };
  const std::string in = Path("in.json"), out = Path("out.json");
  const std::string bytes = std::to_string(std::string(kDoc).size());
  const std::string utf16 = std::to_string(2 * std::string(kDoc).size());
  const Case cases[] = {
      {{"validate", "-q", in}, "", {}},
      {{"import", "--quiet", "--db", Path("q.db"), in}, "", {}},
      {{"validate", "-v", in},
       in + ": 1 dataset, 1 record\n",
       {"nvk: read " + in + ": " + bytes + " bytes\n",
        "nvk: " + in + ": unit 2 (nvkSerializer2) read 1 dataset\n"}},
      {{"convert", "--verbose", "--output-encoding", "utf-16le", "-o", out, in},
       "",
       {"nvk: read " + in + ": " + bytes + " bytes\n",
        "nvk: wrote " + out + ": " + utf16 + " bytes\n"}},
      {{"import", "-v", "--db", Path("v.db"), in},
       Path("v.db") + ": 1 table, 1 row (t 1)\n",
       {"nvk: table t: 1 rows stored\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const nvk_test::ToolResult r = Run(c.args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    size_t from = 0;
    for (const std::string& step : c.steps) {
      const size_t at = r.err.find(step, from);
      EXPECT_NE(at, std::string::npos) << step << " in\n" << r.err;
      from = at == std::string::npos ? from : at + step.size();
    }
    if (c.steps.empty()) {
      EXPECT_EQ(r.err, "");
    }
  }
  EXPECT_EQ(Run({"validate", "-q", "-v", in}).code, 2);
}

TEST_F(HelpTest, ManPageAndCompletionsCarryEveryCommandAndOption) {
  const nvk_test::ToolResult page = Run({"--generate", "man", Path("nvk.1")});
  ASSERT_EQ(page.code, 0) << page.err;
  const nvk_test::ToolResult man = RunProgram("man", {"-l", Path("nvk.1")});
  ASSERT_EQ(man.code, 0) << man.err;
  Ok({"--generate", "bash", Path("nvk.bash")});
  for (const std::string& command : kCommands) {
    SCOPED_TRACE(command);
    std::vector<std::string> args = Words(command);
    args.push_back("--help");
    const std::vector<std::string> options = LongOptions(Ok(args));
    EXPECT_GE(options.size(), 3u);
    EXPECT_THAT(man.out, HasSubstr(command));
    for (const std::string& o : options) {
      EXPECT_THAT(man.out, HasSubstr(o));
      // bash completes each option from its first letters after the command.
      std::string words = "nvk " + command + " " + o.substr(0, o.size() - 1);
      const std::string script = "source '" + Path("nvk.bash") + "'; COMP_WORDS=(" + words +
                                 "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _nvk; "
                                 "printf '%s\\n' \"${COMPREPLY[@]}\"";
      EXPECT_THAT(RunProgram("bash", {"-c", script}).out, HasSubstr(o + "\n")) << words;
    }
  }
  const std::string script = "source '" + Path("nvk.bash") +
                             "'; COMP_WORDS=(nvk sh); COMP_CWORD=1; _nvk; echo \"${COMPREPLY[@]}\"";
  EXPECT_EQ(RunProgram("bash", {"-c", script}).out, "show\n");
  if (nvk_test::OnPath("zsh")) {
    Ok({"--generate", "zsh", Path("_nvk")});
    EXPECT_EQ(RunProgram("zsh", {"-n", Path("_nvk")}).code, 0);
  }
}

TEST_F(HelpTest, InstallPutsTheToolManPageAndCompletionsInTheirPlaces) {
  const nvk_test::ToolResult install = RunProgram(
      "cmake", {"--install", NVK_BUILD_DIR, "--prefix", Path("prefix"), "--component", "nvk_tool"});
  ASSERT_EQ(install.code, 0) << install.err;
  for (const char* file :
       {"bin/nvk", "share/man/man1/nvk.1", "share/bash-completion/completions/nvk",
        "share/zsh/site-functions/_nvk"}) {
    EXPECT_TRUE(std::filesystem::exists(Path("prefix/") + file)) << file;
  }
  EXPECT_EQ(RunProgram(Path("prefix/bin/nvk"), {"--version"}).code, 0);
  const nvk_test::ToolResult man = RunProgram("man", {"-l", Path("prefix/share/man/man1/nvk.1")});
  EXPECT_EQ(man.code, 0) << man.err;
  EXPECT_THAT(man.out, HasSubstr("EXIT STATUS"));
  EXPECT_THAT(man.out, HasSubstr("--output-encoding"));
}

// Runs the tool with standard error on a terminal (a pseudo-terminal) and
// gives what the terminal showed.
std::string RunOnTerminal(std::vector<std::string> args) {
  std::string tool = NVK_TOOL_PATH;
  std::vector<char*> argv = {tool.data()};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execv(tool.c_str(), argv.data());
    _exit(127);
  }
  std::string shown;
  char buffer[4096];
  for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) shown.append(buffer, n);
  int status = 0;
  waitpid(pid, &status, 0);
  close(terminal);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
  return shown;
}

TEST_F(HelpTest, ReadingALargeFileShowsABarWithTheTotalOnlyOnATerminal) {
  // 5 MiB and a little more of one dataset.
  std::string doc = R"([{"Items":[)";
  const std::string value(4000, 'x');
  for (int i = 0; i < 1320; ++i) {
    doc += (i ? "," : "") + std::string(R"([{"Value":")") + value +
           R"(","Type":"string","Size":4000,"Name":"a"}])";
  }
  doc += R"(],"Name":"t"}])";
  nvk_test::WriteFile(Path("big.json"), doc);
  const std::string shown = RunOnTerminal({"validate", Path("big.json")});
  EXPECT_THAT(shown, HasSubstr("nvk: reading " + Path("big.json") + " [....................] "));
  char total[32];
  std::snprintf(total, sizeof total, "%.1f MiB", static_cast<double>(doc.size()) / (1 << 20));
  EXPECT_THAT(shown, HasSubstr("[####################] " + std::string(total) + " of " + total +
                               " (100%)"));
  // The bar is wiped before the tool ends.
  EXPECT_THAT(shown, ::testing::EndsWith("\r\x1b[K"));
  EXPECT_EQ(Ok({"validate", "-q", Path("big.json")}), "");  // not a terminal: nothing
}

TEST_F(HelpTest, ExportingATableShowsABarWithItsRowCountOnATerminal) {
  std::string sql = "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT);";
  for (int i = 1; i <= 300; ++i) sql += "INSERT INTO t VALUES (" + std::to_string(i) + ", 'x');";
  const std::string db = MakeDb("t.db", sql);
  const std::string shown = RunOnTerminal({"export", "--db", db, "--table", "t"});
  EXPECT_THAT(shown,
              HasSubstr("nvk: export: table t [....................] 1 rows of 300 rows (0%)"));
  EXPECT_THAT(shown, HasSubstr("[####################] 300 rows of 300 rows (100%)"));
  EXPECT_EQ(Run({"export", "--db", db, "--table", "t"}).err, "");  // not a terminal: nothing
}

}  // namespace
