#!/usr/bin/env bash
# The main job of the project, end to end: builds the nvk tool (release
# preset), creates a sample shop database (orders, their items, each item's
# taxes), exports the three levels to one data-source list document,
# validates and shows it, converts it to the uLkJSON form and back, imports
# it into a second database, and says what it did at each step.
# Everything it makes stays in build/demo/ for a look afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

say() { printf '\n== %s\n' "$*"; }
# Prints a command as it could be typed (paths relative to the project),
# then runs it.
run() {
  local line="" arg
  for arg in "$@"; do
    arg=${arg//"$root/"/}
    if [[ $arg =~ ^[A-Za-z0-9_./:=,+-]+$ ]]; then
      line+=" $arg"
    else
      line+=" '${arg//\'/\'\\\'\'}'"
    fi
  done
  printf '$%s\n' "$line"
  "$@"
}

say "Building the nvk tool (release preset)"
# The build's own lines are shown only when it fails.
if ! log=$(cmake --preset release 2>&1 && cmake --build --preset release --target nvk 2>&1); then
  printf '%s\n' "$log" >&2
  echo "demo: the build failed" >&2
  exit 1
fi
nvk=$root/build/release/tools/nvk
run "$nvk" --version

demo=$root/build/demo
rm -rf "$demo"
mkdir -p "$demo"
shop=$demo/shop.db
copy=$demo/copy.db
doc=$demo/orders.json

say "Creating the sample database $shop"
# Three levels: orders -> items -> taxes. Order 3 has no items and item 4 no
# taxes (empty detail sets); one customer note is NULL.
sqlite3 "$shop" <"$root/scripts/demo.sql"
sqlite3 "$shop" "SELECT 'orders: ' || count(*) FROM orders;
                 SELECT 'items:  ' || count(*) FROM items;
                 SELECT 'taxes:  ' || count(*) FROM taxes;"

say "Exporting orders, items and taxes to $doc (SuperObject form, unit 2)"
run "$nvk" export --db "$shop" --to 2 -o "$doc" \
  --query "orders=SELECT id, customer, city, placed_on, note FROM orders ORDER BY id" \
  --query "items=SELECT id, order_id, product, quantity, unit_price FROM items ORDER BY id" \
  --query "taxes=SELECT id, item_id, kind, rate FROM taxes ORDER BY id" \
  --link "items:orders:order_id:id" \
  --link "taxes:items:item_id:id"
echo "$(wc -c <"$doc") bytes written; they begin with:"
head -c 300 "$doc" | iconv -f UTF-8 -t UTF-8 -c
echo " ..."

say "Validating the document"
run "$nvk" validate "$doc"

say "Showing it: each detail's records under the record they belong to"
run "$nvk" show "$doc"

say "Converting to the uLkJSON form (unit 1) and back (unit 2)"
run "$nvk" convert --from 2 --to 1 -o "$demo/orders.ulk.json" "$doc"
run "$nvk" convert --from 1 --to 2 -o "$demo/orders.back.json" "$demo/orders.ulk.json"
if diff <("$nvk" show "$doc") <("$nvk" show "$demo/orders.back.json") >/dev/null; then
  echo "The round trip keeps every value: both documents show the same tables."
else
  echo "demo: the round trip changed the document" >&2
  exit 1
fi

say "Importing the document into a second database, $copy"
run "$nvk" import --db "$copy" "$doc"
sqlite3 -header -column "$copy" \
  "SELECT 'orders' AS tbl, count(*) AS records FROM orders
   UNION ALL SELECT 'items', count(*) FROM items
   UNION ALL SELECT 'taxes', count(*) FROM taxes;"

say "Exporting the copy again from its schema: the same document comes back"
# import typed the columns and declared the links as foreign keys, so the
# tables and their links are named, not queried.
run "$nvk" export --db "$copy" -o "$demo/copy.json" \
  --table orders --table items --table taxes --links auto
if cmp -s "$doc" "$demo/copy.json"; then
  echo "The copy gives back the first document byte for byte."
else
  echo "demo: the copy differs from the sample database" >&2
  exit 1
fi
sqlite3 "$copy" .schema

say "Done. Files in ${demo#"$root"/}:"
ls -l "$demo" | tail -n +2
