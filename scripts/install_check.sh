#!/usr/bin/env bash
# Installs nvk into a fresh temporary prefix, then builds the consumer
# project (tests/consumer) against it twice, finding the library once with
# find_package(nvk) and once with pkg-config, and runs both programs.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
work=$(mktemp -d "${TMPDIR:-/tmp}/nvk-install-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake -S . -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DNVK_BUILD_TESTS=OFF -DNVK_BUILD_BENCH=OFF -DNVK_BUILD_TOOLS=OFF
cmake --build "$work/build" -j "$jobs"
cmake --install "$work/build" --prefix "$prefix"

echo "== installed headers: the interface only, each complete on its own"
include=$prefix/include
if find "$include" -path '*/detail/*' | grep .; then
  echo "install_check: internal headers were installed" >&2
  exit 1
fi
find "$include/nvk" -name '*.h' | sort | while read -r header; do
  echo "#include <${header#"$include"/}>" | c++ -std=c++20 -fsyntax-only -I "$include" -x c++ - ||
    { echo "install_check: ${header#"$include"/} does not compile on its own" >&2; exit 1; }
done

echo "== consumer with find_package(nvk)"
cmake -S tests/consumer -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix"
cmake --build "$work/consumer"
"$work/consumer/consumer"

echo "== consumer with pkg-config"
pc=$(find "$prefix" -name nvk.pc -print -quit)
export PKG_CONFIG_PATH=$(dirname "$pc")
# shellcheck disable=SC2046 # the flags are meant to split into words
c++ -std=c++20 -o "$work/consumer-pc" tests/consumer/main.cpp $(pkg-config --cflags --libs nvk) \
  -Wl,-rpath,"$(pkg-config --variable=libdir nvk)"
"$work/consumer-pc"
