#include <nvk/tools/command.h>
#include <nvk/tools/units.h>

namespace nvk::tool {

void AddFrom(CLI::App* app, int& from) {
  app->add_option("--from", from, "Unit whose reader reads the document: 1 (uLkJSON form) to 6")
      ->check(CLI::Range(kFirstUnit, kLastUnit))
      ->capture_default_str();
}

void AddTo(CLI::App* app, int& to, const char* help) {
  app->add_option("--to", to, help)->check(CLI::Range(kFirstUnit, kLastUnit));
}

void AddInput(CLI::App* app, std::string& input) {
  app->add_option("FILE", input, "The document (UTF-8); absent or \"-\": standard input");
}

}  // namespace nvk::tool
