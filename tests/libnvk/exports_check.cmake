# Checks the symbols of libnvk: it exports only the system's API (and the
# weak copies of inline and template code that every C++ library shares),
# and it holds no copy of the platform, neither exported code of its own
# (the platform must exist once, in libnvk_platform) nor hidden type
# information or virtual tables of platform classes.
#   cmake -DNM=<nm> -DLIBRARY=<libnvk> -P exports_check.cmake
set(platform "(rtl|db|json|com|http|package)::")
set(system "(nvk[A-Za-z0-9]*|serialization)::")
set(failures "")

execute_process(COMMAND ${NM} -C -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" dynamic "${dynamic}")
foreach(line IN LISTS dynamic)
  if(NOT line MATCHES "^[0-9a-f]+ ([A-Za-z]) (.*)$")
    continue()
  endif()
  set(type ${CMAKE_MATCH_1})
  set(name "${CMAKE_MATCH_2}")
  # Weak and unique symbols are shared code that the dynamic linker unifies.
  if(type MATCHES "[VWu]")
    continue()
  endif()
  if(name MATCHES "^(Initialize|Finalize|GetPackageInfoTable)$" OR name MATCHES "^${system}"
     OR name MATCHES "^(typeinfo|typeinfo name|vtable|VTT) for ${system}" OR name MATCHES "^_")
    continue()
  endif()
  string(APPEND failures "  exported, not the system's API: ${name}\n")
endforeach()

execute_process(COMMAND ${NM} -C --defined-only ${LIBRARY}
  OUTPUT_VARIABLE all COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" all "${all}")
foreach(line IN LISTS all)
  # (Type information of function and pointer types that merely name a
  # platform class is no class's own.)
  if(line MATCHES "^[0-9a-f]+ [a-z] ((typeinfo|typeinfo name|vtable) for ${platform}[^(*&]*)$")
    string(APPEND failures "  hidden copy of a platform class's ${CMAKE_MATCH_1}\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${LIBRARY}:\n${failures}")
endif()
