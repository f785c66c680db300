# Installation: the two shared libraries, the headers, a CMake package
# (find_package(nvk) gives nvk::nvk) and a pkg-config file (nvk.pc). The
# version is the project's, set once in the top-level CMakeLists.txt.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(NVK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/nvk)

# The installed headers: exactly the library's interface, each included as
# <nvk/LAYER/NAME.h>. Headers under detail/ are internal and never installed.
set(NVK_PLATFORM_HEADERS
  rtl/component.h rtl/dates.h rtl/exception.h rtl/file_lock.h rtl/files.h rtl/inifiles.h
  rtl/lists.h rtl/object.h rtl/port.h rtl/string.h rtl/strings.h rtl/variant.h
  db/client_dataset.h db/dataset.h db/fields.h
  json/document.h json/error.h json/text.h json/value.h
  com/com.h
  http/winhttp.h
  package/loader.h package/modules.h package/units.h)
set(NVK_UNIT_HEADERS
  serialization/data_source_list.h serialization/utf8_reader.h serialization/utf8_writer.h
  serialization/nvkSerializer.h serialization/nvkSerializer2.h serialization/nvkSerializer3.h
  serialization/nvkSerializer4.h serialization/nvkSerializer5.h serialization/nvkSerializer6.h
  datasets/nvkBaseDataSetComponent.h datasets/nvkCDSDataSetComponent.h
  datasets/nvkDataSet.h datasets/nvkDataSet2.h
  telemetry/nvkTelemetria.h
  libnvk/package.h)

# _nvk_install_headers(<base dir> <headers relative to it>...): each under
# include/nvk at its path from <base dir>.
function(_nvk_install_headers base)
  foreach(h IN LISTS ARGN)
    get_filename_component(dir ${h} DIRECTORY)
    install(FILES ${base}/${h} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/nvk/${dir})
  endforeach()
endfunction()
_nvk_install_headers(${PROJECT_SOURCE_DIR}/platform ${NVK_PLATFORM_HEADERS} export/nvk_export.h)
_nvk_install_headers(${PROJECT_SOURCE_DIR} ${NVK_UNIT_HEADERS})

install(TARGETS nvk_shared nvk_platform EXPORT nvkTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

# Installed, the headers are found from the include folder itself.
target_include_directories(nvk_platform INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(EXPORT nvkTargets NAMESPACE nvk:: DESTINATION ${NVK_CMAKE_DIR})

# Libraries the platform's headers expose, which users must find as well.
set(NVK_CONFIG_DEPENDENCIES "")
get_target_property(public_deps nvk_platform INTERFACE_LINK_LIBRARIES)
foreach(dep IN LISTS public_deps)
  if(dep MATCHES "^CURL::")
    string(APPEND NVK_CONFIG_DEPENDENCIES "find_dependency(CURL)\n")
  elseif(dep MATCHES "^ICU::")
    string(APPEND NVK_CONFIG_DEPENDENCIES "find_dependency(ICU COMPONENTS uc)\n")
  endif()
endforeach()
list(REMOVE_DUPLICATES NVK_CONFIG_DEPENDENCIES)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/nvkConfig.cmake.in
  ${PROJECT_BINARY_DIR}/nvkConfig.cmake
  INSTALL_DESTINATION ${NVK_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/nvkConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/nvkConfig.cmake ${PROJECT_BINARY_DIR}/nvkConfigVersion.cmake
  DESTINATION ${NVK_CMAKE_DIR})

# nvk.pc finds the prefix from its own place, so it is right wherever the
# tree is installed (cmake --install --prefix ...).
file(RELATIVE_PATH NVK_PC_TO_PREFIX
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" NVK_PC_TO_PREFIX "${NVK_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/nvk.pc.in ${PROJECT_BINARY_DIR}/nvk.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/nvk.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
