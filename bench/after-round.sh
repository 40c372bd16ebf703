#!/bin/sh
# The "after" round of the benchmark in one command: builds the release tree, runs corvane-bench on
# sizes 10^5 (one run), 10^6 (two runs) and 10^7 (one run, Fix Matters only) with the sides that the
# tables of docs/benchmarks.md show (ours in the window, the stand-in for the seconds by cause, the
# peers that have been the strongest, the floor), and writes its tables into docs/benchmarks.md
# between the lines "<!-- after: begin -->" and "<!-- after: end -->". About 20-25 minutes on the
# machine of the "before" round; run as root (the benchmark drops its copies from the page cache) from
# the top of the tree. Any further arguments go to corvane-bench (e.g. --only-largest FixMatters,FixPayments).
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --parallel 4 >/dev/null
tables=$(mktemp /tmp/corvane-after.XXXXXX.md)
log=${tables%.md}.log
echo "corvane-bench: the after round, output in $log" >&2
uptime >"$log"
build/bin/corvane-bench --rows 100000/1,1000000/2,10000000/1 --only-largest FixMatters \
    --sides blackbox,standin,perpass-cache,combined --no-check \
    --markdown "$tables" "$@" >>"$log" 2>&1 || status=$?
uptime >>"$log"
{
    echo "Measured by bench/after-round.sh on $(git rev-parse --short HEAD), $(date -u '+%Y-%m-%d %H:%M') UTC."
    echo
    cat "$tables"
} >"$tables.dated"
# The tables go between the markers; everything else of the file stays as it is.
awk -v tables="$tables.dated" '
    /^<!-- after: begin -->$/ { print; while ((getline line < tables) > 0) print line; skip = 1; next }
    /^<!-- after: end -->$/ { skip = 0 }
    !skip { print }
' docs/benchmarks.md >docs/benchmarks.md.new
mv docs/benchmarks.md.new docs/benchmarks.md
rm -f "$tables" "$tables.dated"
tail -n 3 "$log" >&2
exit "${status:-0}"
