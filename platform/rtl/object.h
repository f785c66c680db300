#pragma once
// The root class: run-time class names, and the framework's checked
// conversion between classes.

#include <nvk/rtl/exception.h>
#include <nvk/rtl/string.h>

#include <typeinfo>

namespace nvk::rtl {

// Root of every framework and system class. Objects have identity: they are
// never copied or moved.
class TObject {
 public:
  TObject() = default;
  virtual ~TObject();
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;

  // The name of the object's most derived class, without its namespace
  // ("TClientDataSet", "TnvkDataSet").
  String ClassName() const;
};

// The class name of a C++ type, as ClassName gives it for its objects.
String ClassNameOf(const std::type_info& type);

[[noreturn]] void InvalidCast();

// The framework's checked conversion: null stays null; an object that is not
// a T (or of a class derived from T) raises EInvalidCast "Invalid class
// typecast".
template <typename T, typename From>
T* As(From* obj) {
  if (obj == nullptr) return nullptr;
  if (T* t = dynamic_cast<T*>(obj)) return t;
  InvalidCast();
}

// True when obj is not null and is a T or of a class derived from T.
template <typename T, typename From>
bool Is(const From* obj) {
  return dynamic_cast<const T*>(obj) != nullptr;
}

}  // namespace nvk::rtl
