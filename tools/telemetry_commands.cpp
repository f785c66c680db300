#include <nvk/rtl/exception.h>
#include <nvk/rtl/string.h>
#include <nvk/telemetry/nvkTelemetria.h>
#include <nvk/tools/cli_io.h>
#include <nvk/tools/telemetry_commands.h>

#include <memory>
#include <string>

namespace nvk::tool {

namespace {

struct TelemetryEventOptions {
  std::string dir, cnpj_sh, cnpj_em, documento, instalacao, acao, versao;
};

void RunTelemetryEvent(const TelemetryEventOptions& o) {
  // Period files are named by joining the directory and the period, so the
  // directory needs its separator; people type it without one.
  std::string dir = o.dir;
#ifdef _WIN32
  const bool separated = !dir.empty() && (dir.back() == '/' || dir.back() == '\\');
#else
  const bool separated = !dir.empty() && dir.back() == '/';
#endif
  if (!dir.empty() && !separated) dir += '/';
  try {
    std::unique_ptr<nvkTelemetria::TnvkTelemetria> telemetria(nvkTelemetria::GetTelemetria());
    telemetria->Evento(nvk::rtl::FromUtf8(dir), nvk::rtl::FromUtf8(o.cnpj_sh),
                       nvk::rtl::FromUtf8(o.cnpj_em), nvk::rtl::FromUtf8(o.documento),
                       nvk::rtl::FromUtf8(o.instalacao), nvk::rtl::FromUtf8(o.acao),
                       nvk::rtl::FromUtf8(o.versao));
  } catch (const nvk::rtl::Exception& e) {
    throw ToolError(dir + ": " + e.what());
  }
}

void AddEvent(CLI::App* telemetry, Commands& commands) {
  auto o = std::make_shared<TelemetryEventOptions>();
  CLI::App* cmd = telemetry->add_subcommand("event", "Count one action in the telemetry directory");
  cmd->add_option("--dir", o->dir, "Telemetry directory")->required();
  cmd->add_option("--cnpj-sh", o->cnpj_sh, "CNPJ of the software house")->required();
  cmd->add_option("--cnpj-em", o->cnpj_em, "CNPJ of the issuer (emitente)")->required();
  cmd->add_option("--documento", o->documento, "Kind of reporting component")->required();
  cmd->add_option("--instalacao", o->instalacao, "Installation identifier")->required();
  cmd->add_option("--acao", o->acao, "Action to count")->required();
  cmd->add_option("--versao", o->versao, "Version of the reporting component")->required();
  commands.push_back({"telemetry event", cmd, [o] { RunTelemetryEvent(*o); }});
}

}  // namespace

void AddTelemetryCommands(CLI::App& app, Commands& commands) {
  CLI::App* telemetry = app.add_subcommand("telemetry", "Usage telemetry");
  telemetry->require_subcommand(1);
  AddEvent(telemetry, commands);
}

}  // namespace nvk::tool
