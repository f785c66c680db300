#include <nvk/com/com.h>
#include <nvk/http/winhttp.h>
#include <nvk/rtl/files.h>
#include <nvk/rtl/inifiles.h>
#include <nvk/rtl/variant.h>
#include <nvk/telemetry/nvkTelemetria.h>

#include <atomic>
#include <limits>
#include <memory>

#ifndef NVK_TELEMETRY_HOST
#error "NVK_TELEMETRY_HOST must name the host of the collection endpoint"
#endif

namespace nvkTelemetria {

namespace {

constexpr std::u16string_view kSecao = u"DIAGNOSTIC";

std::atomic<TnvkTelemetria*> compartilhado{nullptr};

String EnderecoDoServico() {
  return u"http://" + nvk::rtl::FromUtf8(NVK_TELEMETRY_HOST) + u"/v2/batch";
}

void AnexarHex4(String& out, char16_t c) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  out += u"\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
}

// A JSON string's content. Characters above U+00FF become \uXXXX escapes
// (each UTF-16 unit, so a surrogate pair gives two), which keeps the
// document within one byte per character for the body's encoding.
void AnexarJson(String& out, std::u16string_view s) {
  for (char16_t c : s) {
    switch (c) {
      case u'"':
        out += u"\\\"";
        break;
      case u'\\':
        out += u"\\\\";
        break;
      case u'\b':
        out += u"\\b";
        break;
      case u'\f':
        out += u"\\f";
        break;
      case u'\n':
        out += u"\\n";
        break;
      case u'\r':
        out += u"\\r";
        break;
      case u'\t':
        out += u"\\t";
        break;
      default:
        if (c < 0x20 || c > 0xFF)
          AnexarHex4(out, c);
        else
          out += c;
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

}  // namespace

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
  nvk::com::CheckAutoResult(pedido->Send(nvk::rtl::Variant(EncodeBase64(aTexto))));
}

TnvkTelemetria::~TnvkTelemetria() {
  TnvkTelemetria* self = this;
  compartilhado.compare_exchange_strong(self, nullptr);
}

void TnvkTelemetria::Evento(std::u16string_view aDiretorio, std::u16string_view aCnpjSH,
                            std::u16string_view aCnpjEM, std::u16string_view aDocumento,
                            std::u16string_view aInstalacao, std::u16string_view aAcao,
                            std::u16string_view aVersao) {
  if (aDiretorio.empty()) return;
  EventoNaData(nvk::rtl::Date(), aDiretorio, {aCnpjSH, aCnpjEM, aDocumento, aInstalacao, aVersao},
               aAcao);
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

void TnvkTelemetria::EventoNaData(nvk::rtl::TDateTime aData, std::u16string_view aDiretorio,
                                  const Identity& identity, std::u16string_view aAcao) {
  if (aDiretorio.empty()) return;
  // A name the INI file cannot hold as a key would corrupt the period file
  // or count into other keys: refuse it before anything is touched.
  if (!nvk::rtl::IsValidIniKey(aAcao))
    throw EnvkTelemetriaException(
        u"Ação de telemetria inválida: \"" + String(aAcao) +
        u"\" (não pode ter quebra de linha nem \"=\", começar com \"[\" ou \";\", nem ter "
        u"espaços nas pontas)");

  String diretorio(aDiretorio);
  if (!nvk::rtl::DirectoryExists(diretorio))
    nvk::rtl::ForceDirectories(diretorio);  // outcome ignored
  String arquivo = diretorio + NomeDoPeriodo(aData) + u".ini";
  nvk::rtl::TIniFile ini(arquivo);

  if (!nvk::rtl::FileExists(arquivo)) {
    nvk::rtl::TStringList arquivos, linhas;
    ListarArquivosIni(aDiretorio, arquivos);
    for (int i = 0; i < arquivos.Count(); ++i) {
      const String& caminho = arquivos.Strings(i);
      if (!nvk::rtl::FileExists(caminho)) continue;  // a directory, or gone meanwhile
      linhas.LoadFromFile(caminho);
      Enviar(MontarBatch(linhas.Text(), identity));
      // Only now that the reply arrived: a failed post keeps the file.
      nvk::rtl::DeleteFile(caminho);
    }
  }

  int total = ini.ReadInteger(kSecao, aAcao, 0);
  if (total < std::numeric_limits<int>::max()) ++total;
  ini.WriteInteger(kSecao, aAcao, total);
}

String TnvkTelemetria::MontarBatch(std::u16string_view aTexto, const Identity& identity) {
  String acoes;
  size_t inicio = 0;
  while (inicio < aTexto.size()) {
    size_t fim = aTexto.find_first_of(u"\r\n", inicio);
    if (fim == std::u16string_view::npos) fim = aTexto.size();
    std::u16string_view linha = aTexto.substr(inicio, fim - inicio);
    inicio = fim + (aTexto.substr(fim, 2) == u"\r\n" ? 2 : 1);

    size_t igual = linha.find(u'=');
    if (igual == std::u16string_view::npos) continue;
    std::u16string_view total = linha.substr(igual + 1);
    // A count edited by hand into something else would break the JSON.
    if (!NumeroInteiro(total)) continue;
    if (!acoes.empty()) acoes += u',';
    acoes += u"{ \"descricao\":\"";
    AnexarJson(acoes, linha.substr(0, igual));
    acoes += u"\", \"total\":";
    acoes += total;
    acoes += u" }";
  }
  if (acoes.empty()) return {};

  String out = u"{\"componente\":\"";
  AnexarJson(out, identity.documento);
  out += u"\",\"instalacao\":\"";
  AnexarJson(out, identity.instalacao);
  out += u"\",\"versao\":\"";
  AnexarJson(out, identity.versao);
  out += u"\",\"cnpjSoftwareHouse\":\"";
  AnexarJson(out, identity.cnpj_sh);
  out += u"\",\"cnpjEmitente\":\"";
  AnexarJson(out, identity.cnpj_em);
  out += u"\",\"acoes\":[";
  out += acoes;
  out += u"]}";
  return out;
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
