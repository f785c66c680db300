#pragma once
// A fixture for end-to-end tests of the nvk tool: a temporary directory per
// test, the built binary run with arguments and standard input there, and a
// SQLite database made from SQL.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/process.h"
#include "common/temp_dir.h"

namespace nvk_test {

struct ToolResult {
  int code = -1;
  std::string out, err;
};

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string dir = nvk::test_support::MakeTempDir("nvk_tool");
    ASSERT_FALSE(dir.empty());
    dir_ = dir;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Runs the program (looked up on the PATH when its name has no directory)
  // with args; input goes to its standard input.
  ToolResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                        const std::string& input = "") {
    WriteFile(Path(".stdin"), input);
    ToolResult r;
    r.code = nvk::test_support::RunProcess(program, args, Path(".stdin"), Path(".stdout"),
                                           Path(".stderr"));
    if (r.code == -1) {
      ADD_FAILURE() << "cannot start " << program;
      return r;
    }
    r.out = ReadFile(Path(".stdout"));
    r.err = ReadFile(Path(".stderr"));
    return r;
  }

  ToolResult Run(const std::vector<std::string>& args, const std::string& input = "") {
    return RunProgram(NVK_TOOL_PATH, args, input);
  }

  // Runs the tool and expects success with nothing on standard error.
  std::string Ok(const std::vector<std::string>& args, const std::string& input = "") {
    ToolResult r = Run(args, input);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  }

  // A new SQLite database file made with sql.
  std::string MakeDb(const std::string& name, const std::string& sql) {
    const std::string file = Path(name);
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
    return file;
  }

  std::filesystem::path dir_;
};

// True when a program of that name is on the PATH.
inline bool OnPath(const std::string& name) {
  const std::string command = "command -v " + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

}  // namespace nvk_test
