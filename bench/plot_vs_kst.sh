#!/usr/bin/env bash
# kestrix_plot beside KST (Debian's kst, a plotter built for large data
# files), whole process each, in the same run: the 200,000-packet recording
# (383 MB) with 10 keys into a 1280 x 960 PNG, against kst2 drawing the same
# 10 fields x 200,000 values from a space-separated text file (made by
# kestrix_navdata csv) into its PNG. Rounds alternate the two programs; the
# figures are the medians of the wall times and the largest peak resident
# memory (/usr/bin/time -v).
#
#   bash bench/plot_vs_kst.sh [BUILD_DIR] [ROUNDS]
#
# BUILD_DIR holds kestrix_plot, kestrix_navdata and kestrix_make_sample
# (default build-bench). Installs nothing: without kst2 on the PATH only
# kestrix_plot is measured. Targets: time <= 0.5 x KST's, peak memory <= KST's.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
rounds=${2:-5}
plot=$build/gui/kestrix_plot
navdata=$build/tools/navdata/kestrix_navdata
sample=$build/tools/navdata/kestrix_make_sample
for p in "$plot" "$navdata" "$sample"; do
  [ -x "$p" ] || { echo "plot_vs_kst.sh: $p is missing; build kestrix_plot kestrix_navdata kestrix_make_sample" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "plot_vs_kst.sh: /usr/bin/time is missing (Debian package time)" >&2; exit 1; }

export KESTRIX_DRONE_ADDRESS=127.0.0.2 KESTRIX_BIND_ADDRESS=127.0.0.1
export QT_QPA_PLATFORM=offscreen
work=$(mktemp -d "${TMPDIR:-/tmp}/plot-vs-kst.XXXXXX")
trap 'rm -rf "$work"' EXIT

keys=(Demo.altitude Demo.theta Demo.phi Demo.psi Demo.vx Demo.vy Demo.vz
      Navdata_pwm.motor1 Navdata_pwm.motor2 Altitude.altitude_vz)
"$sample" "$work/flight.navdata" --packets 200000 --seed 1 >/dev/null
# time and the 10 fields, space-separated, without the header line.
"$navdata" csv "$work/flight.navdata" "${keys[@]}" | tail -n +2 | tr ',' ' ' >"$work/flight.txt"
sync
echo "recording $(($(stat -c %s "$work/flight.navdata") / 1000000)) MB, text $(($(stat -c %s "$work/flight.txt") / 1000000)) MB," \
     "$(wc -l <"$work/flight.txt") rows"

have_kst=0
command -v kst2 >/dev/null && have_kst=1
[ $have_kst = 1 ] || echo "kst2 not found (Debian package kst): kestrix_plot alone"

# One run of a command: "SECONDS KB" (wall time, peak resident memory).
measure() {
  /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt" || {
    cat "$work/err.txt" >&2
    echo "plot_vs_kst.sh: FAILED: $*" >&2
    exit 1
  }
  local wall kb
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.txt" |
         awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
  kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
  echo "$wall $kb"
}

kst_args=("$work/flight.txt" -x 1)
for i in $(seq 2 11); do kst_args+=(-y "$i"); done

plot_times=() plot_kb=0 kst_times=() kst_kb=0
for r in $(seq "$rounds"); do
  read -r s kb < <(measure "$plot" "$work/flight.navdata" "${keys[@]:0:3}" "${keys[3]},${keys[4]},${keys[5]},${keys[6]}" \
                   "${keys[7]},${keys[8]},${keys[9]}" -o "$work/plot.png" --size 1280x960)
  plot_times+=("$s"); [ "$kb" -gt "$plot_kb" ] && plot_kb=$kb
  if [ $have_kst = 1 ]; then
    read -r s kb < <(measure kst2 "${kst_args[@]}" --png "$work/kst.png")
    kst_times+=("$s"); [ "$kb" -gt "$kst_kb" ] && kst_kb=$kb
  fi
  echo "round $r: kestrix_plot ${plot_times[-1]} s${kst_times:+, kst2 ${kst_times[-1]} s}"
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
plot_s=$(median "${plot_times[@]}")
describe() { if command -v file >/dev/null; then file -b "$1"; else echo "$1"; fi; }
echo "image: $(describe "$work/plot.png")"
printf 'kestrix_plot: %.3f s, peak %d MB (5 lanes, 10 keys, 1280 x 960 PNG)\n' "$plot_s" $((plot_kb / 1024))
if [ $have_kst = 1 ]; then
  kst_s=$(median "${kst_times[@]}")
  printf 'kst2:         %.3f s, peak %d MB (%s)\n' "$kst_s" $((kst_kb / 1024)) "$(describe "$work/kst.png")"
  awk -v a="$plot_s" -v b="$kst_s" -v ma="$plot_kb" -v mb="$kst_kb" 'BEGIN {
    r = a / b; m = ma / mb
    printf "time ratio    %.2f   target <= 0.5: %s\n", r, (r <= 0.5) ? "MET" : "MISSED"
    printf "memory ratio  %.2f   target <= 1:   %s\n", m, (m <= 1) ? "MET" : "MISSED" }'
fi
