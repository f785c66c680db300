#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine, with the C++ runtime
# DLLs of the mingw-w64 compiler on its search path. WINEPREFIX is the
# caller's (scripts/test-windows.sh keeps one in the build folder).
set -euo pipefail
# A Unix folder as Wine sees it: on drive Z:, with backslashes.
as_wine_path() { local p; p=$(realpath "$1"); echo "Z:${p//\//\\}"; }
cxx=x86_64-w64-mingw32-g++-posix
gcc_dlls=$(dirname "$($cxx -print-file-name=libstdc++-6.dll)")
pthread_dlls=$(dirname "$($cxx -print-file-name=libwinpthread-1.dll)")
export WINEPATH="$(as_wine_path "$gcc_dlls");$(as_wine_path "$pthread_dlls")${WINEPATH:+;$WINEPATH}"
export WINEDEBUG=${WINEDEBUG:--all}
exec wine "$@"
