# Helpers shared by every folder: one way to add a library, a test, a
# benchmark and a fuzzer, so flags and sanitizers are set in one place.

set(NVK_WARNINGS -Wall -Wextra -Wpedantic -Wshadow)
if(NVK_WERROR)
  list(APPEND NVK_WARNINGS -Werror)
endif()

if(NVK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Fuzzing: every library is built with coverage feedback, so that libFuzzer
# sees the parsers' branches and not only the fuzz targets' own code.
if(NVK_BUILD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# nvk_include_root(<out> <layer>)
# Each layer's headers are included as <nvk/LAYER/...>, from an include root
# of its own in the build tree that holds only that layer (nvk/LAYER is a
# link to the current source folder). A target sees the roots of the layers
# it links and no other, so an upward include does not build.
function(nvk_include_root out layer)
  set(root ${PROJECT_BINARY_DIR}/include/${layer})
  if(NOT EXISTS ${root}/nvk/${layer})
    file(MAKE_DIRECTORY ${root}/nvk)
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/nvk/${layer} SYMBOLIC)
  endif()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# nvk_add_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A static library nvk_<name> with the alias nvk::<name>; its headers are
# included as <nvk/<name>/...>.
function(nvk_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(nvk_${name} STATIC ${ARG_SOURCES})
  add_library(nvk::${name} ALIAS nvk_${name})
  target_compile_features(nvk_${name} PUBLIC cxx_std_20)
  target_compile_options(nvk_${name} PRIVATE ${NVK_WARNINGS})
  get_filename_component(layer ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  nvk_include_root(root ${layer})
  target_include_directories(nvk_${name} PUBLIC
    $<BUILD_INTERFACE:${root}>
    $<INSTALL_INTERFACE:include>)
  if(ARG_DEPS)
    target_link_libraries(nvk_${name} PUBLIC ${ARG_DEPS})
  endif()
  if(ARG_PRIVATE_DEPS)
    target_link_libraries(nvk_${name} PRIVATE ${ARG_PRIVATE_DEPS})
  endif()
endfunction()

# nvk_add_test(<name> SOURCES ... [DEPS ...])
# One GoogleTest binary per test file, registered with CTest test by test.
function(nvk_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${NVK_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # The tests' own helpers are included from tests/ ("common/expect.h").
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # Listing the tests starts the program, under an emulator (Wine) when
  # cross-compiling, which can take a while on a busy machine.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()

# nvk_add_bench(<name> SOURCES ... [DEPS ...])
function(nvk_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${NVK_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
endfunction()

# nvk_add_fuzzer(<name> SOURCES ... [DEPS ...]): a libFuzzer target.
function(nvk_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)
endfunction()
