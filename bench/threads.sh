#!/usr/bin/env bash
# Wall and CPU time of a run with 4 heated copies on 1, 2 and 4 threads, for
# swaps every 1, 10 and 100 iterations, on the bundled example; checks that
# every run of a swap interval wrote the same files. Wall time needs free
# cores: read the machine's load beside the figures.
# Usage: bench/threads.sh [iterations, default 30000] (from the repository root,
# after building build/tests).
set -euo pipefail
length="${1:-30000}"
run=build/tests/zorezave-run
ex=inst/extdata
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
echo "load: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores; $length iterations"
echo "| swap every | threads | wall s | CPU s | files |"
echo "|---:|---:|---:|---:|---|"
for every in 1 10 100; do
  for threads in 1 2 4; do
    dir="$work/s$every-t$threads"
    mkdir -p "$dir"
    /usr/bin/time -f "%e %U %S" -o "$dir/time" "$run" DataFile="$ex/haplotypes.txt" \
      LocationFile="$ex/locations.txt" FocalPoint=5000 Seed=17 ChainLength="$length" BurnIn=0 \
      Thinning=100 Refresh=0 Heated=4 SwapEvery="$every" Threads="$threads" RunName="$dir/r" \
      >"$dir/log" 2>&1
    read -r wall user sys <"$dir/time"
    same=same
    for f in "$work/s$every-t1"/r_*; do
      cmp -s "$f" "$dir/$(basename "$f")" || same=DIFFERENT
    done
    echo "| $every | $threads | $wall | $(echo "$user + $sys" | bc) | $same |"
  done
done
