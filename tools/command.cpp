/*
 * Adds to a CLI11 subcommand the options that several commands share. The unit and input options
 * write through references into the caller's variables, which must live until parsing is done.
 * Encodings and verbosity go instead into state shared by the whole program, reached through
 * Encodings() and CommandVerbosity(), and take effect when the chosen command runs.
 */
#include <nvk/tools/cli_io.h>
#include <nvk/tools/command.h>
#include <nvk/tools/encoding.h>
#include <nvk/tools/units.h>

namespace nvk::tool {

namespace {

// The unit that stands for a text form where the unit does not matter.
int UnitOfForm(const std::string& form) { return form == "ulkjson" ? 1 : 2; }

const std::vector<std::string> kForms = {"superobject", "ulkjson"};

}  // namespace

void AddFrom(CLI::App* app, int& from) {
  // from must already hold its default here, since capture_default_str() copies it into the help
  // text now. --from-form writes the same variable (ulkjson stores 1), so the two options exclude
  // each other.
  CLI::Option* unit =
      app->add_option("--from", from, "Unit whose reader reads the document: 1 (uLkJSON form) to 6")
          ->check(CLI::Range(kFirstUnit, kLastUnit))
          ->capture_default_str();
  app->add_option_function<std::string>(
         "--from-form", [&from](const std::string& form) { from = UnitOfForm(form); },
         "Text form of the document, where the unit does not matter: superobject (unit 2) or "
         "ulkjson (unit 1)")
      ->check(CLI::IsMember(kForms, CLI::ignore_case))
      ->excludes(unit);
}

void AddTo(CLI::App* app, int& to, const char* help) {
  // The range check sees typed values only, so a caller may preset 0 to mean that --to was not
  // given.
  CLI::Option* unit = app->add_option("--to", to, help)->check(CLI::Range(kFirstUnit, kLastUnit));
  app->add_option_function<std::string>(
         "--form", [&to](const std::string& form) { to = UnitOfForm(form); },
         "Text form to write, where the unit does not matter: superobject (unit 2) or ulkjson "
         "(unit 1)")
      ->check(CLI::IsMember(kForms, CLI::ignore_case))
      ->excludes(unit);
  app->add_option("--output-encoding", Encodings().output,
                  "Encoding of the written document: utf-8 (default), windows-1252, iso-8859-1, "
                  "utf-16le, utf-16be")
      ->check(CLI::IsMember(EncodingNames(), CLI::ignore_case));
}

void AddInput(CLI::App* app, std::string& input) {
  // A name without dashes makes this positional. It is not required: when absent, input keeps its
  // empty default.
  app->add_option("FILE", input, "The document; absent or \"-\": standard input");
  app->add_option("--encoding", Encodings().input,
                  "Encoding of the document read: utf-8 (default), windows-1252, iso-8859-1, "
                  "utf-16le, utf-16be; a UTF-16 byte order mark is recognised without it")
      ->check(CLI::IsMember(EncodingNames(), CLI::ignore_case));
}

void AddVerbosity(CLI::App* app) {
  CLI::Option* quiet = app->add_flag_callback(
      "-q,--quiet", [] { CommandVerbosity() = Verbosity::Quiet; },
      "Print no summary lines (warnings and errors still)");
  app->add_flag_callback(
         "-v,--verbose", [] { CommandVerbosity() = Verbosity::Verbose; },
         "Say on standard error what each step did")
      ->excludes(quiet);
}

}  // namespace nvk::tool
