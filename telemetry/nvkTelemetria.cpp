#include <nvk/com/com.h>
#include <nvk/http/winhttp.h>
#include <nvk/rtl/file_lock.h>
#include <nvk/rtl/files.h>
#include <nvk/rtl/inifiles.h>
#include <nvk/rtl/port.h>
#include <nvk/rtl/variant.h>
#include <nvk/telemetry/nvkTelemetria.h>
#ifdef _WIN32
#include <process.h>  // _getpid
#define getpid _getpid
#else
#include <unistd.h>  // getpid
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <string>

// The file calls below are POSIX; where a flag does not exist it means
// nothing there.

#ifndef NVK_TELEMETRY_HOST
#error "NVK_TELEMETRY_HOST must name the host of the collection endpoint"
#endif

namespace nvkTelemetria {

namespace {

using nvk::rtl::FromUtf8;
using nvk::rtl::ToUtf8;

constexpr std::u16string_view kSecao = u"DIAGNOSTIC";
// The telemetry's own files in the directory; none ends in ".ini".
constexpr std::u16string_view kTravaContagem = u".nvk-contagem.lock";
constexpr std::u16string_view kTravaColeta = u".nvk-coleta.lock";
constexpr std::u16string_view kEstado = u".nvk-estado";
constexpr std::chrono::milliseconds kEsperaContagem{10000};
constexpr int64_t kRecuoInicial = 60;          // seconds
constexpr int64_t kRecuoMaximo = 6 * 60 * 60;  // seconds
constexpr size_t kPeca = 64 * 1024;            // bytes read or made at a time

std::atomic<TnvkTelemetria*> compartilhado{nullptr};
// Serializes every Evento and Flush of the process.
std::mutex serializador;

String EnderecoDoServico() { return u"http://" + FromUtf8(NVK_TELEMETRY_HOST) + u"/v2/batch"; }

int64_t Agora() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Text into out: a String, or the bytes of the body (std::string), which
// carry the low byte of each unit; the document keeps every unit within
// U+0000..U+00FF, so the two are the same text.
template <typename Out>
void Anexar(Out& out, std::u16string_view s) {
  for (char16_t c : s) out += static_cast<typename Out::value_type>(c);
}
template <typename Out>
void Anexar(Out& out, char16_t c) {
  out += static_cast<typename Out::value_type>(c);
}

template <typename Out>
void AnexarHex4(Out& out, char16_t c) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  Anexar(out, u"\\u");
  for (int shift = 12; shift >= 0; shift -= 4) Anexar(out, kHex[(c >> shift) & 0xF]);
}

// A JSON string's content. Characters above U+00FF become \uXXXX escapes
// (each UTF-16 unit, so a surrogate pair gives two), which keeps the
// document within one byte per character for the body's encoding.
template <typename Out>
void AnexarJson(Out& out, std::u16string_view s) {
  for (char16_t c : s) {
    switch (c) {
      case u'"':
        Anexar(out, u"\\\"");
        break;
      case u'\\':
        Anexar(out, u"\\\\");
        break;
      case u'\b':
        Anexar(out, u"\\b");
        break;
      case u'\f':
        Anexar(out, u"\\f");
        break;
      case u'\n':
        Anexar(out, u"\\n");
        break;
      case u'\r':
        Anexar(out, u"\\r");
        break;
      case u'\t':
        Anexar(out, u"\\t");
        break;
      default:
        if (c < 0x20 || c > 0xFF)
          AnexarHex4(out, c);
        else
          Anexar(out, c);
    }
  }
}

// A whole number as JSON writes it: an optional minus, then 0 or digits
// without a leading zero.
bool NumeroInteiro(std::u16string_view s) {
  if (!s.empty() && s.front() == u'-') s.remove_prefix(1);
  if (s.empty() || (s.front() == u'0' && s.size() > 1)) return false;
  for (char16_t c : s)
    if (c < u'0' || c > u'9') return false;
  return true;
}

template <typename Out>
void AnexarCabecalho(Out& out, const Identity& identity) {
  Anexar(out, u"{\"componente\":\"");
  AnexarJson(out, identity.documento);
  Anexar(out, u"\",\"instalacao\":\"");
  AnexarJson(out, identity.instalacao);
  Anexar(out, u"\",\"versao\":\"");
  AnexarJson(out, identity.versao);
  Anexar(out, u"\",\"cnpjSoftwareHouse\":\"");
  AnexarJson(out, identity.cnpj_sh);
  Anexar(out, u"\",\"cnpjEmitente\":\"");
  AnexarJson(out, identity.cnpj_em);
  Anexar(out, u"\",\"acoes\":[");
}

constexpr std::u16string_view kRodape = u"]}";

// Whether a line of a period file counts: it holds "=" and its count (the
// text after the first "=") is a whole number; a count edited by hand into
// something else would break the JSON.
bool Conta(std::u16string_view linha) {
  size_t igual = linha.find(u'=');
  return igual != std::u16string_view::npos && NumeroInteiro(linha.substr(igual + 1));
}

// The action entry of a line that counts, after a "," unless it is the
// first.
template <typename Out>
void AnexarAcao(Out& out, std::u16string_view linha, bool primeira) {
  size_t igual = linha.find(u'=');
  if (!primeira) Anexar(out, u',');
  Anexar(out, u"{ \"descricao\":\"");
  AnexarJson(out, linha.substr(0, igual));
  Anexar(out, u"\", \"total\":");
  Anexar(out, linha.substr(igual + 1));
  Anexar(out, u" }");
}

constexpr char kAlfabeto[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Base64 of bytes, the last group padded when fim says the bytes end here;
// otherwise only whole groups of three are encoded, and the count of bytes
// taken is returned.
size_t AnexarBase64(std::string& out, std::string_view in, bool fim) {
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << 16 |
                 static_cast<uint32_t>(static_cast<unsigned char>(in[i + 1])) << 8 |
                 static_cast<unsigned char>(in[i + 2]);
    out += kAlfabeto[v >> 18];
    out += kAlfabeto[(v >> 12) & 63];
    out += kAlfabeto[(v >> 6) & 63];
    out += kAlfabeto[v & 63];
  }
  size_t resto = in.size() - i;
  if (!fim || resto == 0) return i;
  uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << 16;
  if (resto == 2) v |= static_cast<uint32_t>(static_cast<unsigned char>(in[i + 1])) << 8;
  out += kAlfabeto[v >> 18];
  out += kAlfabeto[(v >> 12) & 63];
  out += resto == 2 ? kAlfabeto[(v >> 6) & 63] : '=';
  out += '=';
  return in.size();
}

// Where to cut UTF-8 text at most max bytes in without splitting a
// character: before a byte that starts one (a cut there decodes the same as
// the whole, malformed sequences included).
size_t PontoDeCorte(std::string_view s, size_t max) {
  if (s.size() <= max) return s.size();
  size_t corte = max;
  while (corte > max - 4 && (static_cast<unsigned char>(s[corte]) & 0xC0) == 0x80) --corte;
  return (static_cast<unsigned char>(s[corte]) & 0xC0) == 0x80 ? max : corte;
}

// Empties s, and gives its memory back when a long line made it large.
void Soltar(std::string& s) {
  if (s.capacity() > 4 * kPeca)
    std::string().swap(s);
  else
    s.clear();
}

// A period file opened for reading; closed by the destructor.
class Arquivo {
 public:
  enum class Tipo { Regular, Ausente, Diretorio, Ilegivel };

  explicit Arquivo(const String& caminho) {
    switch (nvk::rtl::port::OpenForReading(caminho, fd_, id_)) {
      case nvk::rtl::port::OpenStatus::Ok:
        break;
      case nvk::rtl::port::OpenStatus::Missing:
        tipo_ = Tipo::Ausente;
        break;
      case nvk::rtl::port::OpenStatus::Directory:
        tipo_ = Tipo::Diretorio;
        break;
      case nvk::rtl::port::OpenStatus::Failed:
        tipo_ = Tipo::Ilegivel;
        break;
    }
  }
  ~Arquivo() { nvk::rtl::port::CloseFile(fd_); }
  Arquivo(const Arquivo&) = delete;
  Arquivo& operator=(const Arquivo&) = delete;

  Tipo Qual() const { return tipo_; }
  nvk::rtl::port::FileHandle Fd() const { return fd_; }
  // True while the path still names the file that was opened.
  bool AindaEm(const String& caminho) const {
    nvk::rtl::port::FileIdentity agora;
    return nvk::rtl::port::Identify(caminho, agora) && agora.volume == id_.volume &&
           agora.index == id_.index;
  }

 private:
  nvk::rtl::port::FileHandle fd_ = nvk::rtl::port::kNoFile;
  nvk::rtl::port::FileIdentity id_;
  Tipo tipo_ = Tipo::Regular;
};

// The batch document of an open period file, made piece by piece from its
// lines: the same document as MontarBatch of the file's text.
class Lote {
 public:
  Lote(nvk::rtl::port::FileHandle fd, const Identity& identity)
      : fd_(fd), identity_(identity), buffer_(kPeca) {}

  // Replaces out with the next piece of the document; false at the end, or
  // when the file cannot be read (Falhou).
  bool Proximo(std::string& out) {
    out.clear();
    while (out.size() < kPeca && !terminado_) {
      if (pos_ == len_) {
        if (fim_do_arquivo_) {
          Linha(out);
          if (entradas_ > 0) Anexar(out, kRodape);
          terminado_ = true;
          break;
        }
        long n = nvk::rtl::port::ReadSome(fd_, buffer_.data(), buffer_.size());
        if (n < 0) {
          falhou_ = true;
          return false;
        }
        pos_ = 0;
        len_ = static_cast<size_t>(n);
        fim_do_arquivo_ = n == 0;
        continue;
      }
      // CR and LF both end a line; the empty line between the two of a CR LF
      // counts nothing.
      const char* inicio = buffer_.data() + pos_;
      const char* fim = buffer_.data() + len_;
      const char* quebra = std::find_if(inicio, fim, [](char c) { return c == '\r' || c == '\n'; });
      linha_.append(inicio, quebra);
      pos_ = static_cast<size_t>(quebra - buffer_.data());
      if (quebra != fim) {
        ++pos_;
        Linha(out);
      }
    }
    return !out.empty();
  }

  bool Falhou() const { return falhou_; }
  bool Vazio() const { return entradas_ == 0; }

  // Back to the start of the file, for another pass.
  bool Reiniciar() {
    if (!nvk::rtl::port::Rewind(fd_)) return false;
    pos_ = len_ = 0;
    fim_do_arquivo_ = terminado_ = falhou_ = false;
    primeira_linha_ = true;
    entradas_ = 0;
    linha_.clear();
    return true;
  }

 private:
  // Adds the entry of the line gathered so far, if it counts.
  void Linha(std::string& out) {
    std::string_view bytes(linha_);
    if (primeira_linha_ && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    primeira_linha_ = false;
    // "=" and the digits of a count are ASCII, so the line's bytes tell
    // whether it counts; only the name is decoded, a piece at a time, so a
    // long line is never held as UTF-16 too.
    size_t igual = bytes.find('=');
    if (igual != std::string_view::npos) {
      std::string_view total = bytes.substr(igual + 1);
      String digitos(total.begin(), total.end());
      if (NumeroInteiro(digitos)) {
        if (entradas_ > 0) Anexar(out, u',');
        if (entradas_ == 0) AnexarCabecalho(out, identity_);
        out.reserve(out.size() + bytes.size() + 64);  // no doubling for a long line
        Anexar(out, u"{ \"descricao\":\"");
        for (std::string_view nome = bytes.substr(0, igual); !nome.empty();) {
          size_t corte = PontoDeCorte(nome, kPeca);
          AnexarJson(out, FromUtf8(nome.substr(0, corte)));
          nome.remove_prefix(corte);
        }
        Anexar(out, u"\", \"total\":");
        out.append(total);
        Anexar(out, u" }");
        ++entradas_;
      }
    }
    Soltar(linha_);
  }

  nvk::rtl::port::FileHandle fd_;
  const Identity& identity_;
  std::vector<char> buffer_;
  size_t pos_ = 0, len_ = 0;
  bool fim_do_arquivo_ = false, terminado_ = false, falhou_ = false, primeira_linha_ = true;
  int64_t entradas_ = 0;
  std::string linha_;
};

// The request body: the Base64 of a batch, made while it is sent.
class CorpoBase64 final : public nvk::http::RequestBody {
 public:
  explicit CorpoBase64(Lote& lote) : lote_(lote) {}

  // A first pass over the file, for the body's length. False when the file
  // cannot be read.
  bool Medir() {
    std::string peca;
    tamanho_do_lote_ = 0;
    while (lote_.Proximo(peca)) tamanho_do_lote_ += peca.size();
    if (lote_.Falhou()) return false;
    vazio_ = lote_.Vazio();
    return lote_.Reiniciar();
  }
  bool Vazio() const { return vazio_; }
  bool FalhouLeitura() const { return lote_.Falhou(); }

  uint64_t Size() override { return (tamanho_do_lote_ + 2) / 3 * 4; }
  bool Read(char* buffer, size_t capacity, size_t& produced) override {
    produced = 0;
    while (produced < capacity) {
      if (pos_ == saida_.size()) {
        if (acabou_) break;
        Soltar(saida_);
        pos_ = 0;
        if (lote_.Proximo(peca_)) {
          if (resto_.empty()) {
            resto_.swap(peca_);
          } else {
            resto_ += peca_;
          }
          Soltar(peca_);
          saida_.reserve(resto_.size() / 3 * 4 + 4);
          // The bytes of an unfinished group stay; a small string lets a
          // large piece's memory go.
          resto_ = resto_.substr(AnexarBase64(saida_, resto_, false));
        } else {
          if (lote_.Falhou()) return false;
          AnexarBase64(saida_, resto_, true);
          acabou_ = true;
        }
        continue;
      }
      size_t n = std::min(capacity - produced, saida_.size() - pos_);
      std::copy_n(saida_.data() + pos_, n, buffer + produced);
      pos_ += n;
      produced += n;
    }
    return true;
  }

 private:
  Lote& lote_;
  uint64_t tamanho_do_lote_ = 0;
  bool vazio_ = true;
  std::string peca_, resto_, saida_;
  size_t pos_ = 0;
  bool acabou_ = false;
};

// The COM dance of Enviar around one send.
template <typename Envio>
void ComPedido(Envio enviar) {
  // Whatever CoInitialize reports, the upload goes on; only a call that
  // succeeded (S_OK or S_FALSE) is balanced, so the thread's state comes
  // back as it was, also when it already lives in another apartment model.
  struct Balanco {
    bool ativo;
    ~Balanco() {
      if (ativo) nvk::com::CoUninitialize();
    }
  } balanco{nvk::com::SUCCEEDED(nvk::com::CoInitialize(nullptr))};
  // Released before COM is left, on every path.
  nvk::com::ComPtr<nvk::http::IWinHttpRequest> pedido = nvk::http::CoWinHttpRequest::Create();
  nvk::com::CheckAutoResult(pedido->Open(u"POST", EnderecoDoServico(), nvk::rtl::Variant(false)));
  enviar(*pedido.Get());
}

// The upload state of a directory (the file ".nvk-estado"): UTF-8 lines
// "name=value", unknown names ignored.
struct Estado {
  int falhas = 0;
  int64_t proxima = 0;
  String erro;
  bool pendente = false;   // a collection was due while another one ran
  bool coletando = false;  // a collection began and has not ended yet
  std::vector<String> relatados;

  bool Vazio() const {
    return falhas == 0 && !pendente && !coletando && relatados.empty() && erro.empty();
  }
  bool operator==(const Estado&) const = default;
};

Estado LerEstado(const String& caminho) {
  Estado e;
  Arquivo f(caminho);
  if (f.Qual() != Arquivo::Tipo::Regular) return e;
  std::string texto;
  char buf[4096];
  for (long n; (n = nvk::rtl::port::ReadSome(f.Fd(), buf, sizeof buf)) != 0;) {
    if (n < 0) return Estado{};
    texto.append(buf, static_cast<size_t>(n));
  }
  size_t inicio = 0;
  while (inicio < texto.size()) {
    size_t fim = texto.find('\n', inicio);
    if (fim == std::string::npos) fim = texto.size();
    std::string_view linha(texto.data() + inicio, fim - inicio);
    inicio = fim + 1;
    size_t igual = linha.find('=');
    if (igual == std::string_view::npos) continue;
    std::string_view nome = linha.substr(0, igual), valor = linha.substr(igual + 1);
    std::optional<int64_t> numero = nvk::rtl::TryStrToInt64(FromUtf8(valor));
    if (nome == "falhas" && numero && *numero >= 0 && *numero < 64) {
      e.falhas = static_cast<int>(*numero);
    } else if (nome == "proxima" && numero) {
      e.proxima = *numero;
    } else if (nome == "erro") {
      e.erro = FromUtf8(valor);
    } else if (nome == "pendente") {
      e.pendente = valor == "1";
    } else if (nome == "coletando") {
      e.coletando = valor == "1";
    } else if (nome == "relatado" && !valor.empty()) {
      e.relatados.push_back(FromUtf8(valor));
    }
  }
  return e;
}

// A name beside caminho for its temporary file: ".<name>.<unique>.tmp".
std::string NomeTemporario(const std::string& caminho) {
  static std::atomic<uint64_t> contador{0};
  static const uint64_t kSemente = std::random_device{}();
  size_t barra = caminho.rfind('/');
  std::string dir = barra == std::string::npos ? "" : caminho.substr(0, barra + 1);
  std::string base = barra == std::string::npos ? caminho : caminho.substr(barra + 1);
  return dir + "." + base + "." + std::to_string(::getpid()) + "-" +
         std::to_string(kSemente ^ contador.fetch_add(1)) + ".tmp";
}

// Replaces the file at caminho with texto, through a temporary file and a
// rename, so that it is whole or untouched. Callers hold the count's lock.
bool GravarInteiro(const String& caminho, const std::string& texto) {
  String tmp = FromUtf8(NomeTemporario(ToUtf8(caminho)));
  if (nvk::rtl::port::WriteNewFile(tmp, texto, 0666) != nvk::rtl::port::CreateStatus::Ok)
    return false;
  if (nvk::rtl::port::RenameOver(tmp, caminho)) return true;
  nvk::rtl::port::RemoveFile(tmp);
  return false;
}

// Writes the state, or removes its file when there is nothing to keep. A
// state that cannot be written costs only the back-off (the next event tries
// the upload again).
void GravarEstado(const String& caminho, const Estado& e) {
  if (e.Vazio()) {
    nvk::rtl::DeleteFile(caminho);
    return;
  }
  std::string texto =
      "falhas=" + std::to_string(e.falhas) + "\n" + "proxima=" + std::to_string(e.proxima) + "\n";
  String erro = e.erro;
  std::replace_if(
      erro.begin(), erro.end(), [](char16_t c) { return c == u'\r' || c == u'\n'; }, u' ');
  texto += "erro=" + ToUtf8(erro) + "\n";
  if (e.pendente) texto += "pendente=1\n";
  if (e.coletando) texto += "coletando=1\n";
  for (const String& r : e.relatados) texto += "relatado=" + ToUtf8(r) + "\n";
  GravarInteiro(caminho, texto);
}

// Adds to the state the problems not reported yet; gives those.
std::vector<String> NovosProblemas(Estado& e, const std::vector<String>& problemas) {
  std::vector<String> novos;
  for (const String& p : problemas)
    if (std::find(e.relatados.begin(), e.relatados.end(), p) == e.relatados.end() &&
        std::find(novos.begin(), novos.end(), p) == novos.end())
      novos.push_back(p);
  e.relatados.insert(e.relatados.end(), novos.begin(), novos.end());
  return novos;
}

[[noreturn]] void RelatarProblemas(const std::vector<String>& novos) {
  String lista;
  for (const String& p : novos) lista += (lista.empty() ? u"" : u", ") + p;
  throw EnvkTelemetriaException(
      u"Arquivo de telemetria ignorado (ilegível ou não é arquivo comum): " + lista);
}

// Removes the temporary files that writes which died left behind. Every
// write of the directory holds the count's lock, so under it any such file
// is stale.
void RemoverTemporarios(const String& diretorio) {
  nvk::rtl::TSearchRec sr;
  if (nvk::rtl::FindFirst(diretorio + u".*.tmp", nvk::rtl::faAnyFile, sr) != 0) return;
  do {
    if ((sr.Attr & nvk::rtl::faDirectory) == 0) nvk::rtl::DeleteFile(diretorio + sr.Name);
  } while (nvk::rtl::FindNext(sr) == 0);
  nvk::rtl::FindClose(sr);
}

void Travar(nvk::rtl::FileLock& trava, const String& caminho) {
  if (!trava.Lock(kEsperaContagem))
    throw EnvkTelemetriaException(u"Não foi possível travar " + caminho +
                                  (trava.IsOpen() ? u" (ocupado)" : u" (não abre)"));
}

bool Existe(const String& caminho) {
  return nvk::rtl::port::KindOf(caminho) != nvk::rtl::port::EntryKind::Missing;
}

// Counts acao in the period's file, or beside it in reserva when that file
// cannot be read (it goes into problemas). True when this count created
// the file: the first event of the period.
bool Contar(const String& principal, const String& reserva, std::u16string_view acao,
            std::vector<String>& problemas) {
  String alvo = principal;
  int total = 0;
  try {
    total = nvk::rtl::TIniFile(principal).ReadInteger(kSecao, acao, 0);
  } catch (const nvk::rtl::EIniFileException&) {
    problemas.push_back(principal);
    alvo = reserva;
    total = nvk::rtl::TIniFile(reserva).ReadInteger(kSecao, acao, 0);
  }
  if (total < std::numeric_limits<int>::max()) ++total;
  const bool novo = !Existe(alvo);
  nvk::rtl::TIniFile(alvo).WriteInteger(kSecao, acao, total);
  return novo;
}

// What a collection ended with.
struct Coleta {
  std::exception_ptr falha;       // the transport failure that stopped it
  String erro;                    // its message
  std::vector<String> problemas;  // files skipped: unreadable, or no regular file
};

// Posts each listed file but the current period's ones, in order, and
// deletes it once the reply has arrived; stops at the first transport
// failure.
Coleta Coletar(const nvk::rtl::TStringList& arquivos, const std::vector<String>& atuais,
               const Identity& identity, nvk::rtl::FileLock& contagem) {
  Coleta feita;
  for (int i = 0; i < arquivos.Count() && !feita.falha; ++i) {
    const String& caminho = arquivos.Strings(i);
    if (std::find(atuais.begin(), atuais.end(), caminho) != atuais.end()) continue;
    Arquivo arquivo(caminho);
    if (arquivo.Qual() == Arquivo::Tipo::Ausente || arquivo.Qual() == Arquivo::Tipo::Diretorio)
      continue;  // gone meanwhile, or a directory
    Lote lote(arquivo.Fd(), identity);
    CorpoBase64 corpo(lote);
    if (arquivo.Qual() == Arquivo::Tipo::Ilegivel || !corpo.Medir()) {
      feita.problemas.push_back(caminho);
      continue;
    }
    if (!corpo.Vazio()) {
      try {
        ComPedido([&](nvk::http::IWinHttpRequest& pedido) {
          nvk::com::CheckAutoResult(pedido.SendBody(corpo));
        });
      } catch (const nvk::rtl::EOleSysError& e) {
        if (corpo.FalhouLeitura()) {
          feita.problemas.push_back(caminho);
        } else {
          feita.falha = std::current_exception();
          feita.erro = e.Message();
        }
        continue;
      }
    }
    // Deleted only while it is the file that was posted: a count written
    // into it meanwhile would otherwise be lost.
    if (contagem.Lock(kEsperaContagem)) {
      if (arquivo.AindaEm(caminho)) nvk::rtl::DeleteFile(caminho);
      contagem.Unlock();
    }
  }
  return feita;
}

// Records what a collection ended with: the back-off grows after a
// transport failure and is reset otherwise; problems not reported yet join
// novos.
void Concluir(const String& estado_em, const Coleta& feita, std::vector<String>& novos,
              nvk::rtl::FileLock& contagem) {
  if (!contagem.Lock(kEsperaContagem)) return;  // the next event tries again
  Estado estado = LerEstado(estado_em);
  estado.coletando = false;
  if (feita.falha) {
    estado.falhas = std::min(estado.falhas + 1, 62);
    // Counted from the failure, however long the attempt took.
    estado.proxima =
        Agora() + std::min(kRecuoInicial << std::min(estado.falhas - 1, 20), kRecuoMaximo);
    estado.erro = feita.erro;
  } else {
    estado.falhas = 0;
    estado.proxima = 0;
    estado.erro.clear();
  }
  // Reported files that are gone need no memory any more.
  std::erase_if(estado.relatados, [](const String& p) { return !Existe(p); });
  std::vector<String> mais = NovosProblemas(estado, feita.problemas);
  novos.insert(novos.end(), mais.begin(), mais.end());
  GravarEstado(estado_em, estado);
  contagem.Unlock();
}

}  // namespace

struct TnvkTelemetria::Chamada {
  std::optional<nvk::rtl::TDateTime> data;  // none: the clock, read under the lock
  std::u16string_view diretorio;
  const Identity& identity;
  std::u16string_view acao;  // empty when flushing
  bool contar;
  bool forcar;  // collect now, ignoring the back-off
};

uint8_t TnvkTelemetriaBase::SemanaDoMes(nvk::rtl::TDateTime aData) const {
  int w = nvk::rtl::DayOfWeek(nvk::rtl::StartOfTheMonth(aData));
  int d = nvk::rtl::DayOf(aData);
  return static_cast<uint8_t>(nvk::rtl::Round((d + w - 1) / 7.0 + 0.45));
}

void TnvkTelemetriaBase::ListarArquivosIni(std::u16string_view aDiretorio,
                                           nvk::rtl::TStrings& aLista) const {
  aLista.Clear();
  String diretorio(aDiretorio);
  nvk::rtl::TSearchRec sr;
  if (nvk::rtl::FindFirst(diretorio + u"*.ini", nvk::rtl::faAnyFile, sr) != 0) return;
  do {
    if (sr.Attr != nvk::rtl::faDirectory) aLista.Add(diretorio + sr.Name);
  } while (nvk::rtl::FindNext(sr) == 0);
  nvk::rtl::FindClose(sr);
}

String TnvkTelemetriaBase::EncodeBase64(std::u16string_view aTexto) const {
  static constexpr char16_t kAlfabeto[] =
      u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  String out;
  out.reserve((aTexto.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= aTexto.size(); i += 3) {
    uint32_t v = (aTexto[i] & 0xFFu) << 16 | (aTexto[i + 1] & 0xFFu) << 8 | (aTexto[i + 2] & 0xFFu);
    out += kAlfabeto[v >> 18];
    out += kAlfabeto[(v >> 12) & 63];
    out += kAlfabeto[(v >> 6) & 63];
    out += kAlfabeto[v & 63];
  }
  size_t resto = aTexto.size() - i;
  if (resto > 0) {
    uint32_t v = (aTexto[i] & 0xFFu) << 16;
    if (resto == 2) v |= (aTexto[i + 1] & 0xFFu) << 8;
    out += kAlfabeto[v >> 18];
    out += kAlfabeto[(v >> 12) & 63];
    out += resto == 2 ? kAlfabeto[(v >> 6) & 63] : u'=';
    out += u'=';
  }
  return out;
}

void TnvkTelemetriaBase::Enviar(std::u16string_view aTexto) const {
  if (aTexto.empty()) return;
  ComPedido([&](nvk::http::IWinHttpRequest& pedido) {
    nvk::com::CheckAutoResult(pedido.Send(nvk::rtl::Variant(EncodeBase64(aTexto))));
  });
}

TnvkTelemetria::~TnvkTelemetria() {
  TnvkTelemetria* self = this;
  compartilhado.compare_exchange_strong(self, nullptr);
}

void TnvkTelemetria::Evento(std::u16string_view aDiretorio, std::u16string_view aCnpjSH,
                            std::u16string_view aCnpjEM, std::u16string_view aDocumento,
                            std::u16string_view aInstalacao, std::u16string_view aAcao,
                            std::u16string_view aVersao) {
  const Identity identity{aCnpjSH, aCnpjEM, aDocumento, aInstalacao, aVersao};
  Executar({std::nullopt, aDiretorio, identity, aAcao, true, false});
}

void TnvkTelemetria::EventoNaData(nvk::rtl::TDateTime aData, std::u16string_view aDiretorio,
                                  const Identity& identity, std::u16string_view aAcao) {
  Executar({aData, aDiretorio, identity, aAcao, true, false});
}

void TnvkTelemetria::Flush(std::u16string_view aDiretorio, const Identity& identity) {
  Executar({std::nullopt, aDiretorio, identity, u"", false, true});
}

String TnvkTelemetria::NomeDoPeriodo(nvk::rtl::TDateTime aData) const {
  int ano, mes, dia;
  nvk::rtl::DecodeDate(aData, ano, mes, dia);
  String nome = nvk::rtl::IntToStr(ano);
  nome.insert(0, nome.size() < 4 ? 4 - nome.size() : 0, u'0');
  nome += mes < 10 ? u"-0" : u"-";
  nome += nvk::rtl::IntToStr(mes);
  nome += u'-';
  nome += nvk::rtl::IntToStr(SemanaDoMes(aData));
  return nome;
}

void TnvkTelemetria::Executar(const Chamada& c) {
  if (c.diretorio.empty()) return;
  // A name the INI file cannot hold as a key would corrupt the period file
  // or count into other keys: refuse it before anything is touched.
  if (c.contar && !nvk::rtl::IsValidIniKey(c.acao))
    throw EnvkTelemetriaException(
        u"Ação de telemetria inválida: \"" + String(c.acao) +
        u"\" (não pode ter quebra de linha nem \"=\", começar com \"[\" ou \";\", nem ter "
        u"espaços nas pontas)");

  const String diretorio(c.diretorio);
  if (!nvk::rtl::DirectoryExists(diretorio))
    nvk::rtl::ForceDirectories(diretorio);  // outcome ignored: the lock reports it
  const String estado_em = diretorio + String(kEstado);

  std::lock_guard processo(serializador);
  nvk::rtl::FileLock contagem(diretorio + String(kTravaContagem));
  Travar(contagem, diretorio + String(kTravaContagem));
  RemoverTemporarios(diretorio);

  // The date is read under the lock, so every process that counts after a
  // period began sees the new period too.
  const String periodo = NomeDoPeriodo(c.data ? *c.data : nvk::rtl::Date());
  const String principal = diretorio + periodo + u".ini";
  const String reserva = diretorio + periodo + u".1.ini";
  // A new period: this count creates the period's file.
  bool novo_periodo = false;
  std::vector<String> problemas;

  // 1. Count, before anything can fail.
  if (c.contar) novo_periodo = Contar(principal, reserva, c.acao, problemas);

  // 2. Is a collection due, and is it ours?
  const Estado lido = LerEstado(estado_em);
  Estado estado = lido;
  const int64_t agora = Agora();
  // While backing off nothing is due, not even at a new period; a next
  // attempt further away than the longest wait (a clock set back) has passed.
  const bool recuando =
      estado.falhas > 0 && agora < estado.proxima && estado.proxima - agora <= kRecuoMaximo;
  // A collection that began and never ended (its process died: its lock
  // went with it) is due again.
  const bool devida =
      c.forcar ||
      (!recuando && (novo_periodo || estado.pendente || estado.coletando || estado.falhas > 0));
  std::vector<String> novos = NovosProblemas(estado, problemas);
  std::optional<nvk::rtl::FileLock> coleta;
  if (devida) {
    coleta.emplace(diretorio + String(kTravaColeta));
    if (coleta->TryLock()) {
      estado.pendente = false;
      estado.coletando = true;
    } else {
      coleta.reset();
      if (c.forcar) {
        if (estado != lido) GravarEstado(estado_em, estado);
        throw EnvkTelemetriaException(u"Outro processo está coletando " + diretorio);
      }
      estado.pendente = true;  // whoever counts next collects
    }
  }
  if (estado != lido) GravarEstado(estado_em, estado);
  contagem.Unlock();
  if (!coleta) {
    if (!novos.empty()) RelatarProblemas(novos);
    return;
  }

  // 3. Collect: every INI file but the current period's, stopping at the
  // first transport failure.
  nvk::rtl::TStringList arquivos;
  ListarArquivosIni(diretorio, arquivos);
  const Coleta feita = Coletar(arquivos, {principal, reserva}, c.identity, contagem);

  // 4. The back-off, and what to report.
  Concluir(estado_em, feita, novos, contagem);
  coleta.reset();
  if (feita.falha) std::rethrow_exception(feita.falha);
  if (!novos.empty()) RelatarProblemas(novos);
}

String TnvkTelemetria::MontarBatch(std::u16string_view aTexto, const Identity& identity) {
  String acoes;
  bool primeira = true;
  size_t inicio = 0;
  while (inicio < aTexto.size()) {
    size_t fim = aTexto.find_first_of(u"\r\n", inicio);
    if (fim == std::u16string_view::npos) fim = aTexto.size();
    std::u16string_view linha = aTexto.substr(inicio, fim - inicio);
    inicio = fim + (aTexto.substr(fim, 2) == u"\r\n" ? 2 : 1);
    if (!Conta(linha)) continue;
    AnexarAcao(acoes, linha, primeira);
    primeira = false;
  }
  if (primeira) return {};
  String out;
  AnexarCabecalho(out, identity);
  out += acoes;
  out += kRodape;
  return out;
}

bool TnvkTelemetria::WriteBatch(const String& aArquivo, const Identity& identity,
                                const std::function<void(std::string_view)>& sink) {
  Arquivo arquivo(aArquivo);
  if (arquivo.Qual() != Arquivo::Tipo::Regular) return false;
  Lote lote(arquivo.Fd(), identity);
  std::string peca;
  while (lote.Proximo(peca)) sink(peca);
  return !lote.Falhou();
}

TnvkTelemetria::DirectoryStatus TnvkTelemetria::Status(std::u16string_view aDiretorio) const {
  DirectoryStatus status;
  const String diretorio(aDiretorio);
  status.current_period = NomeDoPeriodo(nvk::rtl::Date());
  nvk::rtl::TStringList arquivos, linhas;
  ListarArquivosIni(diretorio, arquivos);
  for (int i = 0; i < arquivos.Count(); ++i) {
    PeriodFile f;
    f.path = arquivos.Strings(i);
    f.current = f.path == diretorio + status.current_period + u".ini" ||
                f.path == diretorio + status.current_period + u".1.ini";
    Arquivo arquivo(f.path);
    if (arquivo.Qual() == Arquivo::Tipo::Ausente || arquivo.Qual() == Arquivo::Tipo::Diretorio)
      continue;
    f.readable = arquivo.Qual() == Arquivo::Tipo::Regular;
    if (f.readable) {
      try {
        linhas.LoadFromFile(f.path);
        for (int j = 0; j < linhas.Count(); ++j) {
          const String& l = linhas.Strings(j);
          size_t igual = l.find(u'=');
          if (igual != String::npos) f.counts.emplace_back(l.substr(0, igual), l.substr(igual + 1));
        }
      } catch (const nvk::rtl::Exception&) {
        f.readable = false;
      }
    }
    status.files.push_back(std::move(f));
  }
  Estado estado = LerEstado(diretorio + String(kEstado));
  status.failures = estado.falhas;
  status.next_attempt = estado.falhas > 0 ? estado.proxima : 0;
  status.last_error = estado.erro;
  status.collection_pending = estado.pendente;
  status.reported = estado.relatados;
  return status;
}

TnvkTelemetria* GetTelemetria() {
  TnvkTelemetria* atual = compartilhado.load(std::memory_order_acquire);
  if (atual != nullptr) return atual;
  auto novo = std::make_unique<TnvkTelemetria>();
  if (compartilhado.compare_exchange_strong(atual, novo.get(), std::memory_order_acq_rel))
    return novo.release();
  return atual;  // another thread made it first; ours goes
}

}  // namespace nvkTelemetria
