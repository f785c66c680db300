#!/usr/bin/env bash
# Builds the Windows x86-64 form of the project with mingw-w64 (every
# library, libnvk.dll, libnvk_platform.dll, nvk.exe and every test program)
# and runs all the tests under Wine, ending with ctest's summary.
# Needs what scripts/setup.sh installs. JOBS sets the parallelism (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-2}

cmake --preset windows -DNVK_WERROR=ON
cmake --build --preset windows -j"$jobs"

# A Wine prefix of the build's own, made before the tests start so that no
# test waits for it.
export WINEPREFIX="$PWD/build/windows/wine"
export WINEDEBUG=-all
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot --init >/dev/null 2>&1 || true
fi
wineserver --persistent=60 2>/dev/null || true
status=0
ctest --preset windows -j"$jobs" || status=$?
wineserver --kill 2>/dev/null || true
exit $status
