# Installation: the two shared libraries, the headers, a CMake package
# (find_package(nvk) gives nvk::nvk) and a pkg-config file (nvk.pc). The
# version is the project's, set once in the top-level CMakeLists.txt.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(NVK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/nvk)

# Headers keep their paths from the repository root under include/nvk, so a
# user includes them as the library's own code does ("platform/db/db.h").
function(_nvk_header_set target)
  set(files)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE h CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.h)
    list(APPEND files ${h})
  endforeach()
  list(SORT files)
  target_sources(${target} PUBLIC
    FILE_SET HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR} FILES ${files})
endfunction()
_nvk_header_set(nvk_platform platform)
_nvk_header_set(nvk_shared serialization datasets telemetry package)

install(TARGETS nvk_shared nvk_platform EXPORT nvkTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/nvk)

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
