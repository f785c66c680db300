// The tool's telemetry commands, through the built binary: processes side
// by side on one directory, processes killed in the middle of a count, and
// what a support technician reads. Nothing here posts anything: the
// directories hold no finished period, or the command posts nothing.

#include <gtest/gtest.h>

#ifdef _WIN32
TEST(TelemetryTool, ProcessesSideBySide) {
  GTEST_SKIP() << "these cases start, stop and kill processes with posix_spawn and signals, "
                  "which Windows has not";
}
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kIdentity = {
    "--cnpj-sh", "11111111111111", "--cnpj-em", "22222222222222", "--documento",
    "Doc",       "--instalacao",   "A1",        "--versao",       "1.0"};

class TelemetryTool : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "nvk-tool-tel-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    dir_ = root_ + "/uso/";
  }
  void TearDown() override { fs::remove_all(root_); }

  // Starts the tool with args, its output into files of the root.
  pid_t Start(std::vector<std::string> args, const std::string& tag) {
    args.insert(args.begin(), NVK_TOOL_PATH);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string out = root_ + "/" + tag + ".out", err = root_ + "/" + tag + ".err";
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
  }
  static int Wait(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // Runs the tool to its end: its exit code.
  int Run(const std::vector<std::string>& args, const std::string& tag = "run") {
    pid_t pid = Start(args, tag);
    return pid < 0 ? -1 : Wait(pid);
  }
  std::vector<std::string> Event(const std::string& acao, int repeat) const {
    std::vector<std::string> args = {"telemetry", "event", "--dir", dir_};
    args.insert(args.end(), kIdentity.begin(), kIdentity.end());
    args.insert(args.end(), {"--acao", acao, "--repeat", std::to_string(repeat)});
    return args;
  }
  std::string Slurp(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Every count of every period file in the directory, by action.
  std::map<std::string, long> Counts() const {
    std::map<std::string, long> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      if (e.path().extension() != ".ini") continue;
      std::istringstream in(Slurp(e.path()));
      for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] += std::stol(line.substr(eq + 1));
      }
    }
    return out;
  }

  std::string root_, dir_;
};

TEST_F(TelemetryTool, EightProcessesCountEveryEvent) {
  constexpr int kProcesses = 8, kEach = 250;
  ASSERT_EQ(Run(Event("Primeiro", 1)), 0);  // the period begins before the race
  std::vector<pid_t> pids;
  for (int i = 0; i < kProcesses; ++i)
    pids.push_back(Start(Event("Emitir", kEach), "p" + std::to_string(i)));
  for (int i = 0; i < kProcesses; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Wait(pids[i]), 0) << Slurp(root_ + "/p" + std::to_string(i) + ".err");
  }
  std::map<std::string, long> counts = Counts();
  EXPECT_EQ(counts["Emitir"], kProcesses * kEach);
  EXPECT_EQ(counts["Primeiro"], 1);
}

TEST_F(TelemetryTool, KilledCountsLeaveNoTemporaryFileBehind) {
  ASSERT_EQ(Run(Event("Emitir", 1)), 0);
  long killed = 0;
  for (int i = 0; i < 12; ++i) {
    pid_t pid = Start(Event("Emitir", 1000000), "k");
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(60 + 7 * i));
    ::kill(pid, SIGKILL);
    killed += Wait(pid) == 128 + SIGKILL;
  }
  EXPECT_GT(killed, 0);
  ASSERT_EQ(Run(Event("Emitir", 1)), 0);
  for (const auto& e : fs::directory_iterator(dir_)) {
    SCOPED_TRACE(e.path());
    EXPECT_NE(e.path().extension(), ".tmp");
  }
  EXPECT_GE(Counts()["Emitir"], 2);  // the period file is whole and still counting
}

TEST_F(TelemetryTool, StatusBatchAndFlushForTheTechnician) {
  fs::create_directories(dir_);
  std::ofstream(dir_ + "2024-06-1.ini", std::ios::binary)
      << "[DIAGNOSTIC]\r\nConsultar=3\r\nImpressão=12\r\n";
  std::ofstream(dir_ + ".nvk-estado")
      << "falhas=2\nproxima=1717243200\nerro=The operation timed out\n";

  std::vector<std::string> batch = {"telemetry", "batch", "--dir", dir_};
  batch.insert(batch.end(), kIdentity.begin(), kIdentity.end());
  batch.push_back("2024-06-1.ini");
  ASSERT_EQ(Run(batch, "batch"), 0);
  EXPECT_EQ(
      Slurp(root_ + "/batch.out"),
      R"({"componente":"Doc","instalacao":"A1","versao":"1.0",)"
      R"("cnpjSoftwareHouse":"11111111111111","cnpjEmitente":"22222222222222",)"
      R"("acoes":[{ "descricao":"Consultar", "total":3 },{ "descricao":"Impressão", "total":12 }]})"
      "\n");
  batch.back() = "missing.ini";
  EXPECT_EQ(Run(batch, "missing"), 1);
  EXPECT_NE(Slurp(root_ + "/missing.err").find("cannot read " + dir_ + "missing.ini"),
            std::string::npos);

  ASSERT_EQ(Run({"telemetry", "status", "--dir", dir_}, "status"), 0);
  const std::string status = Slurp(root_ + "/status.out");
  for (const char* line : {"pending: ", "2024-06-1.ini\n  Consultar = 3\n  Impressão = 12\n",
                           "back-off: 2 failures in a row; next attempt 2024-06-01T12:00:00Z\n",
                           "last error: The operation timed out\n", "current period: "}) {
    SCOPED_TRACE(line);
    EXPECT_NE(status.find(line), std::string::npos) << status;
  }
  EXPECT_TRUE(fs::exists(dir_ + "2024-06-1.ini"));  // status and batch post nothing

  // With nothing to collect, flush posts nothing and ends well.
  fs::remove(dir_ + "2024-06-1.ini");
  std::vector<std::string> flush = {"telemetry", "flush", "--dir", dir_};
  flush.insert(flush.end(), kIdentity.begin(), kIdentity.end());
  EXPECT_EQ(Run(flush, "flush"), 0) << Slurp(root_ + "/flush.err");
  EXPECT_FALSE(fs::exists(dir_ + ".nvk-estado"));  // a collection without failure resets it
}

}  // namespace
#endif
