# Checks the export table of libnvk.dll (Windows): the package entries
# Initialize, Finalize and GetPackageInfoTable are there, and every other
# export is of the system's API; nothing of the platform, whose one copy is
# libnvk_platform.dll.
#   cmake -DOBJDUMP=<objdump> -DCXXFILT=<c++filt> -DLIBRARY=<libnvk.dll> -P exports_check_pe.cmake
cmake_policy(SET CMP0057 NEW)  # if(... IN_LIST ...)
set(system "(nvk[A-Za-z0-9]*|serialization)::")
set(failures "")

execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} COMMAND ${CXXFILT}
  OUTPUT_VARIABLE dump COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" dump "${dump}")
set(in_table FALSE)
set(entries "")
foreach(line IN LISTS dump)
  if(line MATCHES "\\[Ordinal/Name Pointer\\] Table")
    set(in_table TRUE)
    continue()
  endif()
  if(in_table)
    if(NOT line MATCHES "^[ \t]*\\[ *[0-9]+\\] (.*)$")
      set(in_table FALSE)
      continue()
    endif()
    set(name "${CMAKE_MATCH_1}")
    if(name MATCHES "^(Initialize|Finalize|GetPackageInfoTable)$")
      list(APPEND entries ${name})
    elseif(NOT name MATCHES "^${system}" AND
           NOT name MATCHES "^(typeinfo|typeinfo name|vtable|VTT) for ${system}")
      string(APPEND failures "  exported, not the system's API: ${name}\n")
    endif()
  endif()
endforeach()
foreach(entry Initialize Finalize GetPackageInfoTable)
  if(NOT entry IN_LIST entries)
    string(APPEND failures "  the package entry ${entry} is not exported\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${LIBRARY}:\n${failures}")
endif()
