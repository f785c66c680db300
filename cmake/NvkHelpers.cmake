# Helpers shared by every folder: one way to add a library, a test, a
# benchmark and a fuzzer, so flags and sanitizers are set in one place.

set(NVK_WARNINGS -Wall -Wextra -Wpedantic)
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

# nvk_add_library(<name> SOURCES ... [DEPS ...])
# A static library nvk_<name> with the alias nvk::<name>; headers are
# included from the repository root ("platform/rtl/string.h").
function(nvk_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(nvk_${name} STATIC ${ARG_SOURCES})
  add_library(nvk::${name} ALIAS nvk_${name})
  target_compile_features(nvk_${name} PUBLIC cxx_std_20)
  target_compile_options(nvk_${name} PRIVATE ${NVK_WARNINGS})
  target_include_directories(nvk_${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:include/nvk>)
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
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()

# nvk_add_bench(<name> SOURCES ... [DEPS ...])
function(nvk_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${NVK_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()

# nvk_add_fuzzer(<name> SOURCES ... [DEPS ...]): a libFuzzer target.
function(nvk_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()
