#pragma once
// Inside com: the classes registered with RegisterComClass, for the
// system-specific CreateComObject (com_posix.cpp, com_win32.cpp).

#include <nvk/com/com.h>

namespace nvk::com::detail {

// The factory registered for clsid, or null.
ClassFactory FindRegisteredClass(const CLSID& clsid);

// Makes an object with factory: the object, or the factory's failure
// raised as nvk::rtl::EOleSysError.
ComPtr<IUnknown> CreateWith(ClassFactory factory);

}  // namespace nvk::com::detail
