// nvk: moves master/detail data between data-source list documents and
// SQLite databases, and reports telemetry events, from a shell.
//
// Exit codes: 0 success, 1 the work failed ("nvk: <command>: <what>" on
// standard error, nothing on standard output), 2 a usage error.

#include <nvk/tools/cli_io.h>
#include <nvk/tools/commands.h>
#include <nvk/tools/units.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#ifndef NVK_VERSION
#error "NVK_VERSION comes from the build (the project version)"
#endif

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void add_from(CLI::App* app, int& from) {
  app->add_option("--from", from, "Unit whose reader reads the document: 1 (uLkJSON form) to 6")
      ->check(CLI::Range(nvk::tool::kFirstUnit, nvk::tool::kLastUnit))
      ->capture_default_str();
}

void add_to(CLI::App* app, int& to, const char* help) {
  app->add_option("--to", to, help)->check(CLI::Range(nvk::tool::kFirstUnit, nvk::tool::kLastUnit));
}

void add_input(CLI::App* app, std::string& input) {
  app->add_option("FILE", input, "The document (UTF-8); absent or \"-\": standard input");
}

void fail(const std::string& command, const std::string& message) {
  std::string line = "nvk: " + (command.empty() ? "" : command + ": ") + message + "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Moves master/detail data between data-source list documents and SQLite databases.\n"
      "Units: 1 = nvkSerializer (uLkJSON form), 2..6 = nvkSerializer2..6 (SuperObject form).",
      "nvk"};
  app.set_version_flag("--version", std::string("nvk ") + NVK_VERSION);
  app.require_subcommand(1);

  nvk::tool::ConvertOptions convert;
  CLI::App* convert_cmd =
      app.add_subcommand("convert", "Read a document with one unit and write it with another");
  add_from(convert_cmd, convert.from);
  add_to(convert_cmd, convert.to, "Unit whose writer writes the result (default: --from)");
  convert_cmd->add_option("-o,--output", convert.output, "Output file (default: standard output)");
  add_input(convert_cmd, convert.input);

  nvk::tool::ValidateOptions validate;
  CLI::App* validate_cmd = app.add_subcommand(
      "validate",
      "Exit 0 when the unit's reader accepts the document; count its datasets and records");
  add_from(validate_cmd, validate.from);
  add_input(validate_cmd, validate.input);

  nvk::tool::ShowOptions show;
  CLI::App* show_cmd = app.add_subcommand(
      "show", "Print the datasets as text tables, details under their master records");
  add_from(show_cmd, show.from);
  add_input(show_cmd, show.input);

  nvk::tool::ExportOptions exp;
  CLI::App* export_cmd = app.add_subcommand(
      "export", "Run SQLite queries into linked datasets and write them as one document");
  export_cmd->add_option("--db", exp.database, "SQLite database file (opened read-only)")
      ->required();
  add_to(export_cmd, exp.to, "Unit whose writer writes the document");
  export_cmd->add_option("-o,--output", exp.output, "Output file (default: standard output)");
  export_cmd
      ->add_option("--query", exp.queries,
                   "NAME=SQL: a dataset NAME holding the query's rows (repeatable, in order)")
      ->required()
      ->allow_extra_args(false);
  export_cmd
      ->add_option("--link", exp.links,
                   "DETAIL:MASTER:INDEXFIELDS:MASTERFIELDS: make DETAIL a detail of MASTER "
                   "(field lists \";\"-separated; repeatable)")
      ->allow_extra_args(false);

  nvk::tool::ImportOptions imp;
  CLI::App* import_cmd = app.add_subcommand(
      "import", "Store every dataset of a document as a table of TEXT columns, in one transaction");
  import_cmd->add_option("--db", imp.database, "SQLite database file (created when missing)")
      ->required();
  add_from(import_cmd, imp.from);
  import_cmd->add_flag("--replace", imp.replace, "Replace tables that exist already");
  add_input(import_cmd, imp.input);

  nvk::tool::TelemetryEventOptions tel;
  CLI::App* telemetry_cmd = app.add_subcommand("telemetry", "Usage telemetry");
  telemetry_cmd->require_subcommand(1);
  CLI::App* event_cmd =
      telemetry_cmd->add_subcommand("event", "Count one action in the telemetry directory");
  event_cmd->add_option("--dir", tel.dir, "Telemetry directory")->required();
  event_cmd->add_option("--cnpj-sh", tel.cnpj_sh, "CNPJ of the software house")->required();
  event_cmd->add_option("--cnpj-em", tel.cnpj_em, "CNPJ of the issuer (emitente)")->required();
  event_cmd->add_option("--documento", tel.documento, "Kind of reporting component")->required();
  event_cmd->add_option("--instalacao", tel.instalacao, "Installation identifier")->required();
  event_cmd->add_option("--acao", tel.acao, "Action to count")->required();
  event_cmd->add_option("--versao", tel.versao, "Version of the reporting component")->required();

  std::string command;
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      return app.exit(e);  // --help, --version: on standard output
    }
    // The deepest command that was named, as "telemetry event".
    for (CLI::App* at = &app; !at->get_subcommands().empty();) {
      at = at->get_subcommands().back();
      command += (command.empty() ? "" : " ") + at->get_name();
    }
    fail(command, e.what());
    std::fputs("Run 'nvk --help' for more information.\n", stderr);
    return kExitUsage;
  }

  try {
    if (convert_cmd->parsed()) {
      command = "convert";
      nvk::tool::run_convert(convert);
    } else if (validate_cmd->parsed()) {
      command = "validate";
      nvk::tool::run_validate(validate);
    } else if (show_cmd->parsed()) {
      command = "show";
      nvk::tool::run_show(show);
    } else if (export_cmd->parsed()) {
      command = "export";
      nvk::tool::run_export(exp);
    } else if (import_cmd->parsed()) {
      command = "import";
      nvk::tool::run_import(imp);
    } else if (event_cmd->parsed()) {
      command = "telemetry event";
      nvk::tool::run_telemetry_event(tel);
    }
  } catch (const nvk::tool::UsageError& e) {
    fail(command, e.what());
    std::fputs("Run 'nvk --help' for more information.\n", stderr);
    return kExitUsage;
  } catch (const std::bad_alloc&) {
    fail(command, "out of memory");
    return kExitFailure;
  } catch (const std::exception& e) {
    fail(command, e.what());
    return kExitFailure;
  }
  return 0;
}
