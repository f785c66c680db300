/*
 * Turns "telemetry" subcommands into calls on the telemetry library and prints what comes back.
 * Each Add function binds command-line options to a shared options struct and pushes a closure
 * that hands the struct to the matching Run function when called. Event, status and flush go
 * through WithTelemetria, which owns the telemetry object for the call and turns library
 * exceptions into ToolError; batch calls the static WriteBatch instead and needs no such object.
 * Text is UTF-8 on the command line and in the output, and is converted at each library call.
 */
#include <nvk/rtl/exception.h>
#include <nvk/rtl/string.h>
#include <nvk/telemetry/nvkTelemetria.h>
#include <nvk/tools/cli_io.h>
#include <nvk/tools/telemetry_commands.h>

#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>

namespace nvk::tool {

namespace {

using nvk::rtl::FromUtf8;
using nvk::rtl::ToUtf8;

// The identity every batch carries, as typed.
struct IdentityOptions {
  std::string cnpj_sh, cnpj_em, documento, instalacao, versao;
};

// The identity in the form the telemetry takes; views into the strings.
struct IdentityTexts {
  explicit IdentityTexts(const IdentityOptions& o)
      : cnpj_sh(FromUtf8(o.cnpj_sh)),
        cnpj_em(FromUtf8(o.cnpj_em)),
        documento(FromUtf8(o.documento)),
        instalacao(FromUtf8(o.instalacao)),
        versao(FromUtf8(o.versao)) {}
  // The result points into this object's strings, so the object must outlive every use of it.
  // RunBatch and RunFlush keep it in a local for the whole call.
  nvkTelemetria::Identity Get() const { return {cnpj_sh, cnpj_em, documento, instalacao, versao}; }
  nvk::rtl::String cnpj_sh, cnpj_em, documento, instalacao, versao;
};

struct EventOptions {
  std::string dir;
  IdentityOptions identity;
  std::string acao;
  // AddEvent accepts only positive values, so the loop in RunEvent runs at least once.
  int repeat = 1;
};

// Shared by status, batch and flush. Status fills in only dir, and flush leaves file empty.
struct DirOptions {
  std::string dir;
  IdentityOptions identity;
  std::string file;
};

// Period files are named by joining the directory and the period, so the
// directory needs its separator; people type it without one.
std::string WithSeparator(std::string dir) {
#ifdef _WIN32
  // Windows takes either separator; elsewhere a backslash is an ordinary character in a name and
  // does not end a directory.
  const bool separated = !dir.empty() && (dir.back() == '/' || dir.back() == '\\');
#else
  const bool separated = !dir.empty() && dir.back() == '/';
#endif
  // "logs" becomes "logs/", and "logs/" stays as it is. An empty text stays empty, since a lone
  // "/" would mean the root directory.
  if (!dir.empty() && !separated) dir += '/';
  return dir;
}

// CLI11 keeps references to these strings and fills them while parsing, so o must live until then.
// Leaving out one of the five is a parse error.
void AddIdentity(CLI::App* cmd, IdentityOptions& o) {
  cmd->add_option("--cnpj-sh", o.cnpj_sh, "CNPJ of the software house")->required();
  cmd->add_option("--cnpj-em", o.cnpj_em, "CNPJ of the issuer (emitente)")->required();
  cmd->add_option("--documento", o.documento, "Kind of reporting component")->required();
  cmd->add_option("--instalacao", o.instalacao, "Installation identifier")->required();
  cmd->add_option("--versao", o.versao, "Version of the reporting component")->required();
}

// Runs work on the shared telemetry object, which goes with the command.
template <typename Work>
void WithTelemetria(const std::string& dir, Work work) {
  try {
    // The pointer takes ownership here, inside the try block, so the object is destroyed even when
    // work throws, and before the handler below runs.
    std::unique_ptr<nvkTelemetria::TnvkTelemetria> telemetria(nvkTelemetria::GetTelemetria());
    work(*telemetria);
  } catch (const nvk::rtl::Exception& e) {
    // Only rtl exceptions are reworded, with the directory in front; others pass through
    // unchanged.
    throw ToolError(dir + ": " + e.what());
  }
}

void RunEvent(const EventOptions& o) {
  const std::string dir = WithSeparator(o.dir);
  const IdentityTexts id(o.identity);
  const nvk::rtl::String acao = FromUtf8(o.acao), diretorio = FromUtf8(dir);
  WithTelemetria(dir, [&](nvkTelemetria::TnvkTelemetria& t) {
    // Evento takes the action before the version, while Identity has no action and ends with the
    // version. The arguments are all texts, so a swapped pair would still compile.
    for (int i = 0; i < o.repeat; ++i)
      t.Evento(diretorio, id.cnpj_sh, id.cnpj_em, id.documento, id.instalacao, acao, id.versao);
  });
}

// Formats seconds since the Unix epoch as UTC: 0 gives 1970-01-01T00:00:00Z.
std::string Utc(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
#ifdef _WIN32
  // The Windows function takes the result first and the time second, the reverse of gmtime_r.
  gmtime_s(&tm, &t);
#else
  gmtime_r(&t, &tm);
#endif
  // A four-digit year needs 20 characters and the terminating null.
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

void RunStatus(const DirOptions& o) {
  const std::string dir = WithSeparator(o.dir);
  WithTelemetria(dir, [&](nvkTelemetria::TnvkTelemetria& t) {
    nvkTelemetria::TnvkTelemetria::DirectoryStatus s = t.Status(FromUtf8(dir));
    std::cout << "directory: " << dir << "\n";
    std::cout << "current period: " << ToUtf8(s.current_period) << "\n";
    for (const auto& f : s.files) {
      std::cout << (f.current ? "current: " : "pending: ") << ToUtf8(f.path);
      // The line is finished here and the counts are passed over, so the next file starts on a
      // line of its own.
      if (!f.readable) {
        std::cout << " (unreadable or no regular file: skipped)\n";
        continue;
      }
      std::cout << "\n";
      for (const auto& [name, count] : f.counts)
        std::cout << "  " << ToUtf8(name) << " = " << ToUtf8(count) << "\n";
    }
    // The time of the next attempt is printed only after a failure.
    if (s.failures == 0) {
      std::cout << "back-off: none\n";
    } else {
      std::cout << "back-off: " << s.failures << " failure" << (s.failures == 1 ? "" : "s")
                << " in a row; next attempt " << Utc(s.next_attempt) << "\n";
    }
    if (!s.last_error.empty()) std::cout << "last error: " << ToUtf8(s.last_error) << "\n";
    if (s.collection_pending) std::cout << "collection pending (another process was collecting)\n";
    for (const auto& r : s.reported) std::cout << "reported and skipped: " << ToUtf8(r) << "\n";
  });
}

// With --dir logs, the file "a.txt" is opened as "logs/a.txt", while "./a.txt" is used as typed.
void RunBatch(const DirOptions& o) {
  const std::string dir = WithSeparator(o.dir);
  // A bare name is a file of the directory.
  const std::string file = o.file.find('/') == std::string::npos ? dir + o.file : o.file;
  const IdentityTexts id(o.identity);
  // The body carries one byte per code unit, Latin-1 (the rest is escaped):
  // shown here as UTF-8.
  bool any = false;
  // Two outcomes are kept apart: a false result means the file could not be read, while any
  // staying false means it was read but gave no body.
  bool read = nvkTelemetria::TnvkTelemetria::WriteBatch(
      FromUtf8(file), id.Get(), [&](std::string_view piece) {
        // Each byte is converted on its own, so it does not matter where one piece ends and the
        // next begins.
        std::string out;
        out.reserve(piece.size());
        for (char c : piece) {
          // Plain char may be signed, and a byte from 0x80 up would then be negative and pass the
          // ASCII test.
          auto b = static_cast<unsigned char>(c);
          if (b < 0x80) {
            out += c;
          } else {
            // Two bytes hold the eight bits: E7 gives C3 (C0 with the top two bits, 3) and then A7
            // (80 with the low six, 27).
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
          }
        }
        std::fwrite(out.data(), 1, out.size(), stdout);
        any = true;
      });
  if (!read) throw ToolError("cannot read " + file);
  if (any) std::fputc('\n', stdout);
  std::fflush(stdout);
  // The note goes to stderr, so stdout stays empty when there is no batch.
  if (!any) std::cerr << "nvk: " << file << ": no counted line, nothing would be posted\n";
}

void RunFlush(const DirOptions& o) {
  const std::string dir = WithSeparator(o.dir);
  const IdentityTexts id(o.identity);
  WithTelemetria(dir, [&](nvkTelemetria::TnvkTelemetria& t) { t.Flush(FromUtf8(dir), id.Get()); });
}

void AddEvent(CLI::App* telemetry, Commands& commands) {
  // The closure holds a share of the options, which keeps the strings bound below alive after this
  // function returns; a plain local would leave CLI11 with dangling references.
  auto o = std::make_shared<EventOptions>();
  CLI::App* cmd = telemetry->add_subcommand("event", "Count one action in the telemetry directory");
  cmd->add_option("--dir", o->dir, "Telemetry directory")->required();
  AddIdentity(cmd, o->identity);
  cmd->add_option("--acao", o->acao, "Action to count")->required();
  cmd->add_option("--repeat", o->repeat, "Count it this many times, one event after the other")
      ->check(CLI::PositiveNumber);
  commands.push_back({"telemetry event", cmd, [o] { RunEvent(*o); }});
}

void AddStatus(CLI::App* telemetry, Commands& commands) {
  // RunStatus does not use the identity, so the command does not ask for it.
  auto o = std::make_shared<DirOptions>();
  CLI::App* cmd = telemetry->add_subcommand(
      "status", "Show the pending period files, the current period and the back-off");
  cmd->add_option("--dir", o->dir, "Telemetry directory")->required();
  commands.push_back({"telemetry status", cmd, [o] { RunStatus(*o); }});
}

void AddBatch(CLI::App* telemetry, Commands& commands) {
  auto o = std::make_shared<DirOptions>();
  CLI::App* cmd = telemetry->add_subcommand(
      "batch", "Print the batch JSON that would be posted for a period file; posts nothing");
  cmd->add_option("--dir", o->dir, "Telemetry directory")->required();
  AddIdentity(cmd, o->identity);
  // A name without dashes makes this a positional argument.
  cmd->add_option("file", o->file, "The period file (a name in the directory, or a path)")
      ->required();
  commands.push_back({"telemetry batch", cmd, [o] { RunBatch(*o); }});
}

void AddFlush(CLI::App* telemetry, Commands& commands) {
  auto o = std::make_shared<DirOptions>();
  CLI::App* cmd = telemetry->add_subcommand("flush",
                                            "Collect and post the finished periods now, ignoring "
                                            "the back-off (exit 1 when a post fails)");
  cmd->add_option("--dir", o->dir, "Telemetry directory")->required();
  AddIdentity(cmd, o->identity);
  commands.push_back({"telemetry flush", cmd, [o] { RunFlush(*o); }});
}

}  // namespace

void AddTelemetryCommands(CLI::App& app, Commands& commands) {
  CLI::App* telemetry = app.add_subcommand("telemetry", "Usage telemetry");
  // Exactly one subcommand must follow; "telemetry" alone is a parse error.
  telemetry->require_subcommand(1);
  AddEvent(telemetry, commands);
  AddStatus(telemetry, commands);
  AddBatch(telemetry, commands);
  AddFlush(telemetry, commands);
}

}  // namespace nvk::tool
