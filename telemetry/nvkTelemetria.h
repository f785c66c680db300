#pragma once
// Unit nvkTelemetria: usage telemetry. Components count what their users do
// with GetTelemetria()->Evento(...); each action's count lives in an INI
// file per period (a Sunday-based week of a calendar month) in a directory
// that the caller names. At the first event of a new period every INI file
// in that directory is collected: turned into a JSON batch document,
// Base64-encoded, posted to the collection endpoint and removed.
//
// The endpoint is "http://<host>/v2/batch", its host fixed when the package
// is built (the CMake cache variable NVK_TELEMETRY_HOST).
//
// Everything runs on the caller's thread; nothing is locked, and two Evento
// calls must never run on the same directory at the same time.

#include <nvk/export/nvk_export.h>
#include <nvk/rtl/dates.h>
#include <nvk/rtl/exception.h>
#include <nvk/rtl/object.h>
#include <nvk/rtl/strings.h>

#include <cstdint>
#include <string_view>

namespace nvkTelemetria {

using nvk::rtl::String;

// Who reports: the five texts of an Evento call that every batch it posts
// carries (as the JSON keys "cnpjSoftwareHouse", "cnpjEmitente",
// "componente", "instalacao" and "versao"). The views are the caller's.
struct Identity {
  std::u16string_view cnpj_sh;
  std::u16string_view cnpj_em;
  std::u16string_view documento;
  std::u16string_view instalacao;
  std::u16string_view versao;
};

// An Evento call that cannot be counted (see Evento).
class NVK_EXPORT EnvkTelemetriaException : public nvk::rtl::Exception {
 public:
  using Exception::Exception;
};

// The operations that serve Evento. They hold and touch no object state.
class NVK_EXPORT TnvkTelemetriaBase : public nvk::rtl::TObject {
 protected:
  // The week of the month of aData, 1 to 6: weeks start on Sunday, and week
  // 1 is the one that holds the 1st. The time of day is ignored.
  uint8_t SemanaDoMes(nvk::rtl::TDateTime aData) const;

  // Empties aLista and fills it with aDiretorio followed by the name of each
  // entry of the directory that matches "*.ini" (any letter case, hidden
  // entries included), in the order of the directory, except entries that
  // are plain directories. A missing directory gives an empty list.
  // aDiretorio is joined unchanged, so it ends with "/".
  void ListarArquivosIni(std::u16string_view aDiretorio, nvk::rtl::TStrings& aLista) const;

  // Base64 (standard alphabet, "=" padding, no line breaks) of the text's
  // code units taken as bytes: the low 8 bits of each, so U+0000..U+00FF
  // give their Latin-1 byte and a unit above U+00FF keeps only its low byte.
  String EncodeBase64(std::u16string_view aTexto) const;

  // Posts the batch document aTexto (as EncodeBase64 gives it) to the
  // endpoint, synchronously, and returns when the reply has arrived,
  // whatever its status. An empty text does nothing. The calling thread's
  // COM state is the same afterwards as before, also when it was already
  // initialized in another mode. Raises nvk::rtl::EOleSysError when the request
  // cannot be made (resolve, connect, send, receive, time-out).
  void Enviar(std::u16string_view aTexto) const;
};

class NVK_EXPORT TnvkTelemetria : public TnvkTelemetriaBase {
 public:
  TnvkTelemetria() = default;
  // Empties the shared reference when this object is the shared one, so the
  // next GetTelemetria makes a new object.
  ~TnvkTelemetria() override;

  // Counts aAcao in the current period's file of aDiretorio, reading the
  // current local date once:
  //  - an empty aDiretorio switches the call off: nothing at all happens;
  //  - an aAcao that an INI key cannot hold (a line break or "=", starting
  //    with "[" or ";", or characters up to U+0020 at either end) raises
  //    EnvkTelemetriaException and nothing is created, collected or written;
  //  - a missing directory is created with every missing level;
  //  - when the period's file "<aDiretorio>YYYY-MM-W.ini" does not exist,
  //    every file of ListarArquivosIni is collected first, one after the
  //    other: read, posted as a batch of its own that carries this call's
  //    identity (aCnpjSH, aCnpjEM, aDocumento, aInstalacao, aVersao), and
  //    deleted once the reply has arrived; a file without counted lines is
  //    deleted without a post;
  //  - then the count of aAcao in section "DIAGNOSTIC" grows by one (from 0
  //    when missing or not a number; it stops at 2147483647).
  // Errors reach the caller: a failed post (nvk::rtl::EOleSysError) leaves that
  // file and the later ones on disk and counts nothing, so the next call
  // collects again; a period file that cannot be written raises
  // nvk::rtl::EIniFileException.
  void Evento(std::u16string_view aDiretorio, std::u16string_view aCnpjSH,
              std::u16string_view aCnpjEM, std::u16string_view aDocumento,
              std::u16string_view aInstalacao, std::u16string_view aAcao,
              std::u16string_view aVersao);

 protected:
  // Evento for the date aData, which Evento reads once from the clock.
  void EventoNaData(nvk::rtl::TDateTime aData, std::u16string_view aDiretorio,
                    const Identity& identity, std::u16string_view aAcao);

  // The period name of aData, "YYYY-MM-W" ("2024-06-2").
  String NomeDoPeriodo(nvk::rtl::TDateTime aData) const;

  // The batch document for the lines of a period file's text: one action
  // entry per line that holds "=" and whose count (the text after the first
  // "=") is a decimal whole number as JSON writes it; the name is the text
  // before that "=". Quotation marks, reverse solidi, control characters and
  // every character above U+00FF are escaped. Empty when no line counts.
  static String MontarBatch(std::u16string_view aTexto, const Identity& identity);
};

// The shared telemetry object: made at the first call, and again at the
// first call after a caller deleted it; the same object otherwise. It
// belongs to nobody: it lives until a caller deletes it or the process ends.
NVK_EXPORT TnvkTelemetria* GetTelemetria();

}  // namespace nvkTelemetria
