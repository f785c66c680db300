#!/usr/bin/env bash
# The contributor's checks beside the tests: formatting (clang-format), the
# naming rule (clang-tidy, .clang-tidy) and a build with clang, whose compile
# commands the naming check reads. The include graph is a test of its own
# (layers_include_graph_test) and runs with the others.
#   bash scripts/check.sh            # all three
#   bash scripts/check.sh format     # one of: format, clang, tidy
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
what=${1:-all}

sources() { git ls-files '*.h' '*.cpp'; }

if [ "$what" = all ] || [ "$what" = format ]; then
  echo "== format"
  sources | xargs clang-format --dry-run --Werror
fi
if [ "$what" = all ] || [ "$what" = clang ] || [ "$what" = tidy ]; then
  echo "== clang build"
  cmake --preset clang -DNVK_WERROR=ON > /dev/null
  cmake --build --preset clang -j "$jobs"
fi
if [ "$what" = all ] || [ "$what" = tidy ]; then
  echo "== naming (clang-tidy)"
  run-clang-tidy -p build/clang -quiet -j "$jobs" \
    "$PWD/(platform|serialization|datasets|telemetry|libnvk|tools)/.*\\.cpp\$" > build/clang/tidy.log 2>&1 ||
    { grep -E 'error|warning' build/clang/tidy.log | sort -u; exit 1; }
fi
echo "check: ok"
