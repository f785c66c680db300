#!/usr/bin/env bash
# The nvk tool against the tools its users already have, on the same data:
#   export    nvk export of orders and their items  /  sqlite3 -json of the same two queries
#   import    nvk import of that document           /  sqlite3 .import --csv of the same rows,
#                                                      one transaction
#   validate  nvk validate of that document         /  jq empty
# Prints, per measure, the median wall time of RUNS interleaved runs, the
# median CPU time (user + system: steadier than wall time on a busy machine)
# and the peak memory of each side, and the ratios nvk / peer.
#
#   bash scripts/bench_tool.sh [MASTERS [SEED [RUNS [MEASURES]]]]
#   # defaults: 200000 1 3 "export import validate"
#   bash scripts/bench_tool.sh 2000000 1 1 export    # the export's peak at 2M masters
#
# SEED changes the text lengths (1 to 60 characters per value), so a figure
# that holds only for one shape of data shows. MEASURES picks some of the
# three. Builds the release tool first.
#
# Both sides read the same files, from the page cache (each input is read
# once before the runs), and write into the same folder, so neither gets a
# colder cache or a faster file system. Within each run the two sides take
# turns going first. NVK_BENCH_KEEP=DIR keeps the database, the document
# and the CSV files in DIR (for profiling) instead of a temporary folder;
# NVK_BENCH_TOOL=PATH measures that nvk program instead of building one
# (another build, to compare).
set -euo pipefail
cd "$(dirname "$0")/.."
masters=${1:-200000}
seed=${2:-1}
runs=${3:-3}
measures=${4:-export import validate}
wants() { [[ " $measures " == *" $1 "* ]]; }

for need in sqlite3 jq /usr/bin/time; do
  command -v "$need" > /dev/null || { echo "bench_tool: $need is needed (scripts/setup.sh)" >&2; exit 1; }
done
if [[ -n ${NVK_BENCH_TOOL:-} ]]; then
  nvk=$(realpath "$NVK_BENCH_TOOL")
else
  cmake --preset release > /dev/null
  cmake --build --preset release --target nvk > /dev/null
  nvk=$PWD/build/release/tools/nvk
fi

if [[ -n ${NVK_BENCH_KEEP:-} ]]; then
  work=$NVK_BENCH_KEEP
  mkdir -p "$work"
  rm -f "$work"/{shop.db,copy.db,copy-csv.db,orders.json,orders.csv,items.csv}
  rm -f "$work"/{export,import,validate}_{nvk,peer}
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/nvk-bench-tool.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
db=$work/shop.db

# Orders and four items each; text lengths vary with the seed.
sqlite3 "$db" << SQL
CREATE TABLE orders (id INTEGER PRIMARY KEY, customer TEXT, city TEXT, total REAL);
CREATE TABLE items (id INTEGER PRIMARY KEY, order_id INTEGER, product TEXT, quantity INTEGER,
                    price REAL);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $masters)
INSERT INTO orders
  SELECT i, substr('Padaria Pão Quente Ltda — São Paulo, Rua das Flores 1234, sala 56', 1,
                   1 + (i * 7919 * $seed) % 60),
         substr('Belo Horizonte', 1, 1 + (i * 31 * $seed) % 14), (i % 1000) / 8.0
  FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $masters * 4)
INSERT INTO items
  SELECT i, (i + 3) / 4, substr('Café torrado e moído, pacote de 500 g, marca Bom Dia', 1,
                                1 + (i * 104729 * $seed) % 50),
         i % 12, (i % 997) / 4.0
  FROM n;
SQL

orders_sql="SELECT id, customer, city, total FROM orders ORDER BY id"
items_sql="SELECT id, order_id, product, quantity, price FROM items ORDER BY id"
doc=$work/orders.json
if wants import || wants validate; then
  "$nvk" export --db "$db" -o "$doc" --query "orders=$orders_sql" --query "items=$items_sql" \
    --link items:orders:order_id:id
  sqlite3 -csv "$db" "$orders_sql" > "$work/orders.csv"
  sqlite3 -csv "$db" "$items_sql" > "$work/items.csv"
fi
# Every input in the page cache before the first run.
for f in "$db" "$doc" "$work/orders.csv" "$work/items.csv"; do
  [[ -f $f ]] && cat "$f" > /dev/null
done

# measure NAME COMMAND...: appends "seconds peak_kib cpu_seconds" of one run to $work/NAME;
# standard output goes to a file, as a user's redirection would.
measure() {
  local name=$1
  shift
  /usr/bin/time -f '%e %M %U %S' -o "$work/time" "$@" > "$work/stdout"
  awk '{ print $1, $2, $3 + $4 }' "$work/time" >> "$work/$name"
}

export_nvk() {
  measure export_nvk "$nvk" export --db "$db" --query "orders=$orders_sql" \
    --query "items=$items_sql" --link items:orders:order_id:id
  size=$(stat -c %s "$work/stdout")
}
export_peer() { measure export_peer sqlite3 -json "$db" "$orders_sql" "$items_sql"; }
import_nvk() {
  rm -f "$work/copy.db"
  measure import_nvk "$nvk" import --db "$work/copy.db" "$doc"
}
import_peer() {
  rm -f "$work/copy-csv.db"
  measure import_peer sqlite3 "$work/copy-csv.db" \
    "CREATE TABLE orders (id, customer, city, total)" \
    "CREATE TABLE items (id, order_id, product, quantity, price)" \
    "BEGIN" ".import --csv $work/orders.csv orders" ".import --csv $work/items.csv items" "COMMIT"
}
validate_nvk() { measure validate_nvk "$nvk" validate "$doc"; }
validate_peer() { measure validate_peer jq empty "$doc"; }

for run in $(seq "$runs"); do
  for m in export import validate; do
    wants "$m" || continue
    if ((run % 2)); then
      "${m}_nvk"
      "${m}_peer"
    else
      "${m}_peer"
      "${m}_nvk"
    fi
  done
done

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
field() { awk -v f="$2" '{ print $f }' "$work/$1" | median; }

[[ -f $doc ]] && size=$(stat -c %s "$doc")
awk -v n="$masters" -v seed="$seed" -v s="$size" -v r="$runs" 'BEGIN {
  printf "data: %d masters x 4 items, seed %d, document %.1f MB, %d runs (medians)\n", n, seed, s / 1e6, r }'
printf '%-10s %8s %8s %7s %8s %8s %7s %12s %12s %14s\n' measure nvk_s peer_s ratio nvk_cpu \
  peer_cpu ratio nvk_peak_MB peer_peak_MB nvk_peak/file
for m in $measures; do
  a=$(field "${m}_nvk" 1)
  b=$(field "${m}_peer" 1)
  ma=$(field "${m}_nvk" 2)
  mb=$(field "${m}_peer" 2)
  ca=$(field "${m}_nvk" 3)
  cb=$(field "${m}_peer" 3)
  awk -v m="$m" -v a="$a" -v b="$b" -v ca="$ca" -v cb="$cb" -v ma="$ma" -v mb="$mb" -v s="$size" \
    'BEGIN {
    printf "%-10s %8.2f %8.2f %7.2f %8.2f %8.2f %7.2f %12.1f %12.1f %14.2f\n", m, a, b,
           (b > 0 ? a / b : 0), ca, cb, (cb > 0 ? ca / cb : 0), ma / 1024, mb / 1024, ma * 1024 / s }'
done
