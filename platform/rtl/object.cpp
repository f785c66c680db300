/*
 * Turns run-time type information into bare class names and raises the error for failed checked
 * casts.
 */
#include <nvk/rtl/object.h>

#include <cstdlib>
#include <memory>
#if defined(__GNUG__)
#include <cxxabi.h>
#endif

namespace nvk::rtl {

TObject::~TObject() = default;

String ClassNameOf(const std::type_info& type) {
  std::string name = type.name();
#if defined(__GNUG__)
  int status = 0;
  // __cxa_demangle allocates its result with malloc, hence std::free as the deleter.
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
  if (status == 0 && demangled) name = demangled.get();
#endif
  if (auto pos = name.rfind("::"); pos != std::string::npos) name.erase(0, pos + 2);
  // Some compilers put a keyword first: "class TList" becomes "TList".
  if (auto pos = name.rfind(' '); pos != std::string::npos) name.erase(0, pos + 1);
  return FromUtf8(name);
}

String TObject::ClassName() const { return ClassNameOf(typeid(*this)); }

void InvalidCast() { throw EInvalidCast(u"Invalid class typecast"); }

}  // namespace nvk::rtl
