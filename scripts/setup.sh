#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test, benchmark
# and fuzz. Safe to run again: apt-get skips what is already there.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive

required=(
  g++ cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev libsqlite3-dev libcli11-dev libicu-dev
  sqlite3
  # the databases the tool reads and writes besides SQLite: Firebird's client
  # and embedded engine, PostgreSQL's client and the server its tests start
  firebird-dev firebird3.0-server-core libpq-dev postgresql
  # the contributor's checks: clang build, formatting, naming
  clang clang-format clang-tidy libclang-rt-dev
)
# The Windows build (scripts/test-windows.sh): the mingw-w64 cross compiler
# with POSIX threads, Wine to run its tests, GoogleTest's sources to build
# for it, and binutils' objdump for the exports check. The SQLite
# amalgamation comes from the npm registry (cmake/NvkSqlite.cmake).
windows=(
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 googletest
)
# Benchmark peers: the build works without them.
optional=(
  rapidjson-dev libsimdjson-dev nlohmann-json3-dev
  jq time
)

$SUDO apt-get update -qq
$SUDO apt-get install -y --no-install-recommends "${required[@]}"
$SUDO apt-get install -y --no-install-recommends "${windows[@]}"
if ! command -v npm >/dev/null; then
  $SUDO apt-get install -y --no-install-recommends npm
fi
$SUDO apt-get install -y --no-install-recommends "${optional[@]}" ||
  echo "setup: optional packages not installed; benchmarks build without their peers" >&2
