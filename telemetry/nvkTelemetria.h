#pragma once
// Unit nvkTelemetria: usage telemetry. Components count what their users do
// with GetTelemetria()->Evento(...); each action's count lives in an INI
// file per period (a Sunday-based week of a calendar month) in a directory
// that the caller names. At the first event of a new period the INI files of
// finished periods in that directory are collected: each turned into a JSON
// batch document, Base64-encoded, posted to the collection endpoint and
// removed.
//
// The endpoint is "http://<host>/v2/batch", its host fixed when the package
// is built (the CMake cache variable NVK_TELEMETRY_HOST).
//
// The telemetry directory holds, beside the period files, files of the
// telemetry's own, none of them ending in ".ini" (so no collection takes
// them): ".nvk-contagem.lock" and ".nvk-coleta.lock", the lock files, and
// ".nvk-estado", the upload state (back-off, last error, files reported),
// present only while there is such state.
//
// Counting comes first. Evento stores the event's count before anything is
// collected, so no failure of a collection or of an upload loses it.
//
// When a collection runs: at the first event of a new period; at the first
// event after the back-off has passed when the last collection ended in a
// transport failure; at the next event when a collection was due but
// another process was running one, or when a collection began and its
// process died before it ended; and when asked (Flush). At no other time. It takes every "*.ini"
// file of the directory except the current period's files, one after the other, and stops at the
// first post that fails.
//
// Failures of the upload. A post that fails in its transport (resolve,
// connect, send, receive, time-out) raises nvk::rtl::EOleSysError to the
// caller of that Evento, after the event was counted; that file and every
// later one stay on disk. Uploads then back off: no new attempt before 1
// minute, doubling after each further failure up to 6 hours; a collection
// that ends without a transport failure resets it. While backing off, Evento
// counts and returns without touching the network and without raising. A
// reply of any HTTP status is no failure.
//
// Blocking. One Evento call makes at most one failing attempt. The worst case
// a call can block is one request that fails: one name resolution (the
// system resolver's own limits) + 60 s to connect + the time to send the
// body while bytes move + 30 s without a byte moving; plus, with other
// processes on the same directory, up to 10 s waiting for the count's lock,
// and each successful post before the failing one.
//
// Safe beside itself. Within a process one mutex serializes every Evento
// (a thread that counts while another thread of the process collects waits
// for that collection, at most the worst case above).
// Across processes, advisory locks on the lock files: a short one around
// the count's read-modify-write (and around the few writes of the upload
// state), taken with a wait of at most 10 s (a wait that runs out raises
// EnvkTelemetriaException and the event is not counted); and the
// collection's, only tried: a process that finds it taken skips the
// collection for that call and still counts. The date is read under the
// count's lock, so once one process has begun a period, every later count
// of any process falls into it (unless the local clock goes back across a
// period's edge), and each finished period is collected once.
//
// Clean after a crash. Every file is written to a temporary file
// ".<name>.<random>.tmp" and renamed into place, always under the count's
// lock; so a temporary file present while the lock is held was left by a
// write that died, and the next call removes it. A file that cannot be read
// or is no regular file (a FIFO, a socket) is left alone and skipped, and
// the call that first meets it raises EnvkTelemetriaException naming it,
// once (after counting and after the rest of the collection); later calls
// pass over it silently. When the current period's own file is such a file,
// the period's counts go to "<period>.1.ini" beside it.
//
// At least once. A file is deleted only after the reply to its post has
// arrived. When the connection breaks after the server has the body but
// before its reply arrives, the post counts as failed and the file is posted
// again after the back-off: the endpoint then receives that batch twice.
// That duplicate is the price of never losing a count: deleting before the
// reply would lose the counts of every post that does not arrive. A file
// that changed on disk while it was being posted is not deleted either and
// is posted again at a later collection.
//
// Memory. A collection streams each file: the batch and its Base64 are made
// piece by piece (64 KiB at a time) while the request is sent, so it costs a
// fixed few hundred KiB plus at most about 2.5 times the longest line of the
// file, never more than that however large the file (the body's length is
// learnt by a first pass over the file, which is read twice).
//
// A telemetry directory that cannot be created shows itself as the error of
// its lock file (EnvkTelemetriaException "Não foi possível travar ...").

#include <nvk/export/nvk_export.h>
#include <nvk/rtl/dates.h>
#include <nvk/rtl/exception.h>
#include <nvk/rtl/object.h>
#include <nvk/rtl/strings.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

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
  // current local date once (under the count's lock):
  //  - an empty aDiretorio switches the call off: nothing at all happens;
  //  - an aAcao that an INI key cannot hold (a line break or "=", starting
  //    with "[" or ";", or characters up to U+0020 at either end) raises
  //    EnvkTelemetriaException and nothing is created, collected or written;
  //  - a missing directory is created with every missing level;
  //  - the count of aAcao in section "DIAGNOSTIC" of the period's file
  //    "<aDiretorio>YYYY-MM-W.ini" grows by one (from 0 when missing or not
  //    a number; it stops at 2147483647);
  //  - then, when a collection is due (see the top of this file), every
  //    file of ListarArquivosIni but the current period's is collected, one
  //    after the other: read, posted as a batch of its own that carries this
  //    call's identity (aCnpjSH, aCnpjEM, aDocumento, aInstalacao, aVersao),
  //    and deleted once the reply has arrived; a file without counted lines
  //    is deleted without a post.
  // Errors reach the caller: a failed post (nvk::rtl::EOleSysError, once,
  // then the back-off), a period file that cannot be written
  // (nvk::rtl::EIniFileException, nothing counted), a file skipped for the
  // first time or a lock that cannot be had (EnvkTelemetriaException).
  void Evento(std::u16string_view aDiretorio, std::u16string_view aCnpjSH,
              std::u16string_view aCnpjEM, std::u16string_view aDocumento,
              std::u16string_view aInstalacao, std::u16string_view aAcao,
              std::u16string_view aVersao);

  // For the support tool. Collects aDiretorio now, as an Evento would,
  // ignoring the back-off and counting nothing. Raises what a collection
  // raises, and EnvkTelemetriaException when another process is collecting.
  void Flush(std::u16string_view aDiretorio, const Identity& identity);

  // What a telemetry directory holds: each period file with its counts, the
  // current period and the upload state.
  struct PeriodFile {
    String path;
    bool current = false;                           // the current period's file
    bool readable = true;                           // a regular file that could be read
    std::vector<std::pair<String, String>> counts;  // its name=count lines
  };
  struct DirectoryStatus {
    String current_period;  // "2024-06-2"
    std::vector<PeriodFile> files;
    int failures = 0;                 // transport failures in a row
    int64_t next_attempt = 0;         // seconds since 1970 (UTC), 0 for none
    String last_error;                // of the last failed post
    bool collection_pending = false;  // due, but another process was collecting
    std::vector<String> reported;     // files skipped and already reported
  };
  DirectoryStatus Status(std::u16string_view aDiretorio) const;

  // The batch document that a collection by identity would post for the
  // period file aArquivo, given to sink piece by piece, one byte per code
  // unit (as the body carries it before Base64; nothing for a file without
  // counted lines). False when the file cannot be read or is no regular file.
  static bool WriteBatch(const String& aArquivo, const Identity& identity,
                         const std::function<void(std::string_view)>& sink);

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

 private:
  struct Chamada;
  // Evento and Flush: count (unless flushing), then collect when due.
  void Executar(const Chamada& chamada);
};

// The shared telemetry object: made at the first call, and again at the
// first call after a caller deleted it; the same object otherwise. It
// belongs to nobody: it lives until a caller deletes it or the process ends.
NVK_EXPORT TnvkTelemetria* GetTelemetria();

}  // namespace nvkTelemetria
