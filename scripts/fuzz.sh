#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each on a scratch copy of
# its committed seed corpus: the decoder for SECONDS and, beside it, the
# expression language for a third of that, then the signal analysis for 10 s.
# Crash, leak, timeout and OOM reproducers go to fuzz/artifacts/
# (git-ignored). Exits non-zero on any finding.
#
#   scripts/fuzz.sh SECONDS [extra libFuzzer flags...]
#   scripts/fuzz.sh --build-only
#
# The build directory is configured once, on first use.
# KESTRIX_FUZZ_BUILD overrides the build directory (default build-fuzz).
set -euo pipefail

build_only=0
if [[ $# -eq 1 && "$1" == --build-only ]]; then
  build_only=1
elif [[ $# -lt 1 || ! "$1" =~ ^[0-9]+$ || "$1" -lt 1 ]]; then
  echo "usage: $0 SECONDS [libFuzzer flags...] | $0 --build-only" >&2
  exit 2
fi
seconds=$1
shift

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KESTRIX_FUZZ_BUILD:-$root/build-fuzz}
artifacts=$root/fuzz/artifacts
jobs=${KESTRIX_FUZZ_JOBS:-2}

if [[ ! -f "$build/build.ninja" ]]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIX_FUZZ=ON >/dev/null
fi
cmake --build "$build" --target fuzz_navdata fuzz_condition fuzz_signal -j"$jobs"
[[ $build_only -eq 0 ]] || exit 0
mkdir -p "$artifacts"

# run_fuzzer NAME CORPUS SECONDS MAX_LEN [libFuzzer flags...]: one target on a
# scratch copy of its seeds; exits on a finding.
run_fuzzer() {
  local name=$1 corpus=$2 secs=$3 max_len=$4
  shift 4
  local work
  work=$(mktemp -d "${TMPDIR:-/tmp}/kestrix-fuzz.XXXXXX")
  cp -R "$corpus/." "$work/"
  echo "$name: ${secs}s, $(ls "$work" | wc -l) seeds, artifacts in $artifacts"
  local status=0
  "$build/fuzz/$name" \
    -max_total_time="$secs" \
    -max_len="$max_len" \
    -timeout=10 \
    -rss_limit_mb=2048 \
    -malloc_limit_mb=2048 \
    -print_final_stats=1 \
    -artifact_prefix="$artifacts/" \
    "$@" \
    "$work" || status=$?
  rm -rf "$work"
  if [[ $status -ne 0 ]]; then
    echo "$name FAILED (exit $status); reproducers:" >&2
    ls -l "$artifacts" >&2 || true
    echo "reproduce with: $build/fuzz/$name $artifacts/<file>" >&2
    exit "$status"
  fi
  echo "$name: no findings in ${secs}s"
}

# The decoder gets the time asked for; the expression language and the link
# counts a third of it (at least 10 s), then the signal analysis (grid,
# spectra, peaks, derived series) on hostile times and values 10 s from an
# empty corpus, run beside it: one processor each, so the whole run takes
# the decoder's time rather than the sum.
navdata_log=$(mktemp "${TMPDIR:-/tmp}/kestrix-fuzz-navdata.XXXXXX")
( run_fuzzer fuzz_navdata "$root/fuzz/corpus" "$seconds" 16384 "$@" ) >"$navdata_log" 2>&1 &
navdata=$!
others=0
(
  condition_seconds=$(( seconds / 3 > 10 ? seconds / 3 : 10 ))
  run_fuzzer fuzz_condition "$root/fuzz/corpus_condition" "$condition_seconds" 4096 \
    -dict="$root/fuzz/condition.dict" "$@"
  signal_corpus=$(mktemp -d "${TMPDIR:-/tmp}/kestrix-signal.XXXXXX")
  run_fuzzer fuzz_signal "$signal_corpus" 10 8192 "$@"
  rm -rf "$signal_corpus"
) || others=$?
decoder=0
wait "$navdata" || decoder=$?
cat "$navdata_log"
rm -f "$navdata_log"
[[ $decoder -eq 0 ]] || exit "$decoder"
exit "$others"
