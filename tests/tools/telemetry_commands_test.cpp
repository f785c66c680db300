// The tool's telemetry commands, through the built binary: processes side
// by side on one directory, processes killed in the middle of a count, and
// what a support technician reads. Nothing here posts anything: the
// directories hold no finished period, or the command posts nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/process.h"
#include "common/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kIdentity = {
    "--cnpj-sh", "11111111111111", "--cnpj-em", "22222222222222", "--documento",
    "Doc",       "--instalacao",   "A1",        "--versao",       "1.0"};

class TelemetryTool : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = nvk::test_support::MakeTempDir("nvk-tool-tel");
    ASSERT_FALSE(root_.empty());
    root_.pop_back();  // without its trailing "/"
    dir_ = root_ + "/uso/";
    std::ofstream(root_ + "/null");  // the programs' empty standard input
  }
  void TearDown() override { fs::remove_all(root_); }

  // Starts the tool with args, its output into files of the root.
  nvk::test_support::Process Start(const std::vector<std::string>& args, const std::string& tag) {
    return nvk::test_support::StartProcess(NVK_TOOL_PATH, args, root_ + "/null",
                                           root_ + "/" + tag + ".out", root_ + "/" + tag + ".err");
  }
  static int Wait(nvk::test_support::Process& process) {
    return nvk::test_support::WaitProcess(process);
  }
  // Runs the tool to its end: its exit code.
  int Run(const std::vector<std::string>& args, const std::string& tag = "run") {
    nvk::test_support::Process process = Start(args, tag);
    return Wait(process);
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
      std::istringstream in(Slurp(e.path().string()));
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
  std::vector<nvk::test_support::Process> pids;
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
    nvk::test_support::Process process = Start(Event("Emitir", 1000000), "k");
    ASSERT_NE(process.id, -1);
    std::this_thread::sleep_for(std::chrono::milliseconds(60 + 7 * i));
    nvk::test_support::KillProcess(process);
    killed += Wait(process) == nvk::test_support::kKilledExitCode;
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
  std::ofstream(dir_ + ".nvk-estado", std::ios::binary)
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
