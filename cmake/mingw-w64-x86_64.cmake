# Cross-compiling for Windows x86-64 with Debian's mingw-w64 GCC (the
# posix-threads flavour, whose C++ runtime has std::thread and std::mutex).
# Programs built with it run here under Wine: CMake runs them through
# scripts/wine-run.sh, which finds the compiler's runtime DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(NVK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${NVK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NVK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${NVK_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${NVK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
