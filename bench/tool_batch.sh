#!/usr/bin/env bash
# Throughput of `plvraster batch` against the number of workers.
#
#   bash bench/tool_batch.sh [PLVRASTER] [options]
#
#   PLVRASTER     the built tool (default: build/release/tools/plvraster/plvraster,
#                 or $PLVRASTER)
#   --cards K     copies of the sample card per run (default 32)
#   --jobs LIST   worker counts, comma-separated (default 1,2,4)
#   --runs R      runs per worker count; the median is reported (default 3)
#   --previews    write the previews too (default: --no-preview, the
#                 panels and manifests only)
#
# For each worker count N it prints the cards per second the tool reports
# (the batch itself, without process start and file checks), the same from
# the wall clock of the whole command, and the scaling: rate(N) / (N x rate(1)).
# The first count in the list is the reference. Machine load shows in the
# numbers: run it on a quiet machine, and quote the median of a few runs.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tool="${PLVRASTER:-$here/build/release/tools/plvraster/plvraster}"
cards=32
jobs_list="1,2,4"
runs=3
preview_flag="--no-preview"

while [[ $# -gt 0 ]]; do
    case "$1" in
        --cards) cards="$2"; shift 2 ;;
        --jobs) jobs_list="$2"; shift 2 ;;
        --runs) runs="$2"; shift 2 ;;
        --previews) preview_flag=""; shift ;;
        -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "tool_batch.sh: unknown option $1" >&2; exit 2 ;;
        *) tool="$1"; shift ;;
    esac
done

if [[ ! -x "$tool" ]]; then
    echo "tool_batch.sh: no tool at $tool (build it, or pass its path)" >&2
    exit 1
fi
sample="$here/data/sample-card.png"
work="$(mktemp -d "${TMPDIR:-/tmp}/plvraster-batch-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/cards"
for ((i = 1; i <= cards; ++i)); do cp "$sample" "$work/cards/card-$(printf %04d "$i").png"; done

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
now() { date +%s.%N; }

echo "plvraster batch: $cards cards per run, median of $runs runs, ${preview_flag:-with previews}"
echo "machine: $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%6s %14s %14s %9s\n' "jobs" "cards/s (tool)" "cards/s (wall)" "scaling"

reference=""
IFS=',' read -r -a counts <<<"$jobs_list"
for n in "${counts[@]}"; do
    tool_rates=()
    wall_rates=()
    for ((r = 0; r < runs; ++r)); do
        rm -rf "$work/out"
        start="$(now)"
        # shellcheck disable=SC2086 # the flag is empty or one word
        line="$("$tool" batch "$work"/cards/*.png --out "$work/out" --jobs "$n" $preview_flag | tail -n 1)"
        end="$(now)"
        rate="$(sed -n 's/.*, \([0-9.]*\) cards per second.*/\1/p' <<<"$line")"
        [[ -n "$rate" ]] || { echo "tool_batch.sh: unexpected summary: $line" >&2; exit 1; }
        tool_rates+=("$rate")
        wall_rates+=("$(awk -v c="$cards" -v s="$start" -v e="$end" 'BEGIN {printf "%.3f", c / (e - s)}')")
    done
    tool_rate="$(printf '%s\n' "${tool_rates[@]}" | median)"
    wall_rate="$(printf '%s\n' "${wall_rates[@]}" | median)"
    if [[ -z "$reference" ]]; then
        reference="$tool_rate"
        reference_jobs="$n"
    fi
    scaling="$(awk -v r="$tool_rate" -v base="$reference" -v n="$n" -v n0="$reference_jobs" \
        'BEGIN {printf "%.2f", r / (base * n / n0)}')"
    printf '%6s %14.2f %14.2f %9s\n' "$n" "$tool_rate" "$wall_rate" "$scaling"
done
