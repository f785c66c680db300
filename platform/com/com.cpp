/*
 * Keeps one process-wide registry of class factories and result-code texts, and turns failing
 * codes into exceptions. Its mutex is held just for a lookup or a change: FindRegisteredClass
 * returns the factory, and CreateWith calls it after the lock is gone, so a factory may itself
 * register classes. A failing code goes through CheckAutoResult, which takes its text from
 * SysErrorMessage.
 */
#include <nvk/com/com.h>
#include <nvk/com/detail/classes.h>

#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace nvk::com {

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<std::pair<CLSID, ClassFactory>> classes;
  std::unordered_map<HRESULT, const char16_t*> messages{
      {E_NOTIMPL, u"Not implemented"},
      {E_NOINTERFACE, u"No such interface supported"},
      {E_POINTER, u"Invalid pointer"},
      {E_FAIL, u"Unspecified error"},
      {E_UNEXPECTED, u"Catastrophic failure"},
      {E_OUTOFMEMORY, u"Not enough memory resources are available to complete this operation"},
      {E_INVALIDARG, u"The parameter is incorrect"},
      {DISP_E_TYPEMISMATCH, u"Type mismatch"},
      {RPC_E_CHANGED_MODE, u"Cannot change thread mode after it is set"},
      {CO_E_NOTINITIALIZED, u"CoInitialize has not been called"},
      {REGDB_E_CLASSNOTREG, u"Class not registered"},
  };
};

Registry& TheRegistry() {
  static Registry r;  // built at first use, never at load
  return r;
}

}  // namespace

nvk::rtl::String SysErrorMessage(HRESULT code) {
  {
    // The lock ends with this block; the fallback text below needs no registry.
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    auto it = r.messages.find(code);
    if (it != r.messages.end()) return it->second;
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08X", static_cast<uint32_t>(code));
  return u"OLE error " + nvk::rtl::FromUtf8(hex);
}

void RegisterErrorMessage(HRESULT code, const char16_t* text) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  r.messages[code] = text;
}

void CheckAutoResult(HRESULT code) {
  if (FAILED(code)) throw nvk::rtl::EOleSysError(SysErrorMessage(code), code);
}

nvk::rtl::String GUIDToString(const GUID& g) {
  // The text takes 38 characters (32 digits, 4 hyphens, 2 braces) and a terminating null.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                g.Data4[5], g.Data4[6], g.Data4[7]);
  return nvk::rtl::FromUtf8(text);
}

void RegisterComClass(const CLSID& clsid, ClassFactory factory) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  // Replacing in place keeps one entry per class id.
  for (auto& [id, f] : r.classes)
    if (id == clsid) {
      f = factory;
      return;
    }
  r.classes.emplace_back(clsid, factory);
}

namespace detail {

ClassFactory FindRegisteredClass(const CLSID& clsid) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  for (const auto& [id, f] : r.classes)
    if (id == clsid) return f;
  return nullptr;
}

ComPtr<IUnknown> CreateWith(ClassFactory factory) {
  IUnknown* obj = nullptr;
  HRESULT hr = factory(&obj);
  if (FAILED(hr) || obj == nullptr) {
    // A factory can fail and still hand out an object; its reference is dropped before the throw.
    if (obj != nullptr) obj->Release();
    // The code passed is a failure either way, so this throws: success with a null object becomes
    // E_POINTER.
    CheckAutoResult(FAILED(hr) ? hr : E_POINTER);
  }
  // Attach adopts the factory's reference; another AddRef would leak the object.
  return ComPtr<IUnknown>::Attach(obj);
}

}  // namespace detail

}  // namespace nvk::com
