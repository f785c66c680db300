// The include graph of the library and the tool, checked against the
// layer picture of the README: a layer includes its own headers and those
// of the layers drawn below it, never another layer's detail/ headers, and
// project headers only as <nvk/LAYER/...>. The per-layer include roots
// already make most upward includes fail to build; this test also catches
// the edges a build would let through (a layer that happens to link the
// target it should not include, a quoted path, a detail/ header).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace nvk::test_support {
namespace {

namespace fs = std::filesystem;

// The picture: each layer and the layers it may include besides itself.
const std::map<std::string, std::set<std::string>>& AllowedEdges() {
  static const std::map<std::string, std::set<std::string>> edges = {
      {"export", {}},
      {"rtl", {}},
      {"db", {"rtl"}},
      {"json", {"rtl"}},
      {"com", {"rtl"}},
      {"package", {"rtl"}},
      {"http", {"com", "rtl"}},
      {"datasets", {"db", "rtl", "export"}},
      {"serialization", {"datasets", "db", "json", "rtl", "export"}},
      {"telemetry", {"com", "http", "rtl", "export"}},
      {"libnvk",
       {"serialization", "datasets", "telemetry", "package", "db", "json", "com", "http", "rtl",
        "export"}},
      {"tools", {"serialization", "datasets", "telemetry", "db", "json", "rtl"}},
  };
  return edges;
}

// Where each layer's sources live, relative to the repository root.
const std::map<std::string, std::string>& LayerFolders() {
  static const std::map<std::string, std::string> folders = {
      {"export", "platform/export"}, {"rtl", "platform/rtl"},  {"db", "platform/db"},
      {"json", "platform/json"},     {"com", "platform/com"},  {"package", "platform/package"},
      {"http", "platform/http"},     {"datasets", "datasets"}, {"serialization", "serialization"},
      {"telemetry", "telemetry"},    {"libnvk", "libnvk"},     {"tools", "tools"},
  };
  return folders;
}

struct Source {
  std::string layer;
  std::string path;  // for messages
  std::string text;
};

// Every edge of `source` that the picture does not allow, one message each.
std::vector<std::string> Violations(const Source& source) {
  static const std::regex kInclude(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  static const std::regex kProject(R"(^nvk/([a-z_]+)/(.*)$)");
  std::vector<std::string> found;
  const auto& allowed = AllowedEdges().at(source.layer);
  std::istringstream lines(source.text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    std::smatch include;
    if (!std::regex_search(line, include, kInclude)) continue;
    const std::string where = source.path + ":" + std::to_string(number) + ": ";
    const std::string target = include[2];
    if (include[1] == "\"") {
      found.push_back(where + "quoted include \"" + target + "\"; use <nvk/LAYER/...>");
      continue;
    }
    std::smatch project;
    if (!std::regex_match(target, project, kProject)) continue;  // a system or library header
    const std::string layer = project[1];
    const std::string rest = project[2];
    if (!AllowedEdges().count(layer)) {
      found.push_back(where + "<" + target + "> names no layer");
    } else if (layer != source.layer && !allowed.count(layer)) {
      found.push_back(where + source.layer + " -> " + layer +
                      " is not an edge of the layer picture");
    } else if (layer != source.layer && rest.rfind("detail/", 0) == 0) {
      found.push_back(where + "<" + target + "> is a detail header of another layer");
    }
  }
  return found;
}

std::vector<Source> ProjectSources() {
  std::vector<Source> sources;
  const fs::path root = NVK_SOURCE_DIR;
  for (const auto& [layer, folder] : LayerFolders()) {
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const auto extension = entry.path().extension();
      if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      sources.push_back(
          {layer, fs::relative(entry.path(), root).generic_string(), std::move(text)});
    }
  }
  return sources;
}

TEST(LayersIncludeGraph, EveryIncludeOfTheTreeIsAnEdgeOfThePicture) {
  const auto sources = ProjectSources();
  ASSERT_GT(sources.size(), 50u) << "the tree was not found under " << NVK_SOURCE_DIR;
  std::vector<std::string> all;
  for (const auto& source : sources) {
    auto found = Violations(source);
    all.insert(all.end(), found.begin(), found.end());
  }
  std::string report;
  for (const auto& message : all) report += message + "\n";
  EXPECT_TRUE(all.empty()) << report;
}

TEST(LayersIncludeGraph, EachKindOfWrongEdgeIsReported) {
  struct Case {
    const char* layer;
    const char* line;
    const char* expected;  // part of the message, or "" when the line is fine
  };
  const Case cases[] = {
      {"rtl", "#include <nvk/serialization/nvkSerializer2.h>", "rtl -> serialization"},
      {"db", "#include <nvk/json/text.h>", "db -> json"},
      {"datasets", "#include <nvk/serialization/data_source_list.h>", "datasets -> serialization"},
      {"telemetry", "#include <nvk/libnvk/package.h>", "telemetry -> libnvk"},
      {"tools", "#include <nvk/db/detail/cell.h>", "detail header of another layer"},
      {"serialization", "#include \"detail/writer.h\"", "quoted include"},
      {"rtl", "  #  include <nvk/tools/commands.h>", "rtl -> tools"},
      {"json", "#include <nvk/nothing/x.h>", "names no layer"},
      // Allowed: its own detail headers, a lower layer, system headers.
      {"db", "#include <nvk/db/detail/cell.h>", ""},
      {"serialization", "#include <nvk/datasets/nvkDataSet.h>", ""},
      {"tools", "#include <sqlite3.h>", ""},
      {"rtl", "#include <unicode/ustring.h>", ""},
  };
  for (const auto& c : cases) {
    const auto found = Violations({c.layer, "probe.h", std::string(c.line) + "\n"});
    if (*c.expected == '\0') {
      EXPECT_TRUE(found.empty()) << c.layer << ": " << c.line << " -> " << found.front();
    } else {
      ASSERT_EQ(found.size(), 1u) << c.layer << ": " << c.line;
      EXPECT_NE(found[0].find(c.expected), std::string::npos) << found[0];
      EXPECT_EQ(found[0].rfind("probe.h:1: ", 0), 0u) << found[0];
    }
  }
}

}  // namespace
}  // namespace nvk::test_support
