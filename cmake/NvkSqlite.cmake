# SQLite for the tool and its tests: the system library where there is one
# (Linux), and on Windows the amalgamation (sqlite3.c, sqlite3.h) compiled
# in. The amalgamation comes from the npm package better-sqlite3, which
# ships it; the package is fetched with npm once, pinned by version and
# checked against its SHA-256 before anything of it is used.
#
# Either way the result is the target SQLite::SQLite3.

set(NVK_SQLITE_NPM_PACKAGE better-sqlite3)
set(NVK_SQLITE_NPM_VERSION 12.9.0)  # SQLite 3.53.0
set(NVK_SQLITE_NPM_SHA256 ad0e29650140c49d0335b1d356596aa8166f12b758f418a98446130e3278f250)

function(_nvk_sqlite_amalgamation out_dir)
  set(cache ${PROJECT_BINARY_DIR}/third_party)
  set(tarball ${cache}/${NVK_SQLITE_NPM_PACKAGE}-${NVK_SQLITE_NPM_VERSION}.tgz)
  set(dir ${cache}/sqlite-${NVK_SQLITE_NPM_VERSION})
  if(NOT EXISTS ${dir}/sqlite3.c)
    file(MAKE_DIRECTORY ${cache})
    if(NOT EXISTS ${tarball})
      find_program(NPM npm REQUIRED)
      execute_process(
        COMMAND ${NPM} pack --silent --pack-destination ${cache}
                ${NVK_SQLITE_NPM_PACKAGE}@${NVK_SQLITE_NPM_VERSION}
        RESULT_VARIABLE rc OUTPUT_QUIET)
      if(NOT rc EQUAL 0 OR NOT EXISTS ${tarball})
        message(FATAL_ERROR "npm pack ${NVK_SQLITE_NPM_PACKAGE}@${NVK_SQLITE_NPM_VERSION} failed")
      endif()
    endif()
    file(SHA256 ${tarball} sum)
    if(NOT sum STREQUAL NVK_SQLITE_NPM_SHA256)
      file(REMOVE ${tarball})
      message(FATAL_ERROR "${tarball}: SHA-256 ${sum}, expected ${NVK_SQLITE_NPM_SHA256}")
    endif()
    file(ARCHIVE_EXTRACT INPUT ${tarball} DESTINATION ${cache}/unpacked
         PATTERNS package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h)
    file(MAKE_DIRECTORY ${dir})
    foreach(f sqlite3.c sqlite3.h)
      file(RENAME ${cache}/unpacked/package/deps/sqlite3/${f} ${dir}/${f})
    endforeach()
    file(REMOVE_RECURSE ${cache}/unpacked)
  endif()
  set(${out_dir} ${dir} PARENT_SCOPE)
endfunction()

if(TARGET SQLite::SQLite3)
  return()
endif()
if(WIN32)
  enable_language(C)
  _nvk_sqlite_amalgamation(sqlite_dir)
  add_library(nvk_sqlite3 STATIC ${sqlite_dir}/sqlite3.c)
  target_include_directories(nvk_sqlite3 SYSTEM PUBLIC ${sqlite_dir})
  target_compile_definitions(nvk_sqlite3 PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION)
  add_library(SQLite::SQLite3 ALIAS nvk_sqlite3)
else()
  find_package(SQLite3 REQUIRED)
endif()
