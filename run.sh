#!/usr/bin/env bash
# The program's main job: builds KavriMac in release mode and runs it on the simulated Mac and
# tailnet, in a window under a virtual X server (offscreen when none can be had). As the user it
# signs in (kavri-tailnet-signin plays the browser at the sign-in address), turns on the two
# permissions, then an iPad (kavri-device) signs in to the same tailnet, connects to the Mac
# through its node's client proxy and streams for a few seconds. Everything lands in one folder:
# a screenshot of the window in each state it passed through, the device's decoded picture, the
# stream's figures and the program's log. The folder is named at the end.
#
#   ./run.sh [--keep-running] [--seconds N] [--scene desktop|stress] [--bench]
#     --keep-running  the program stays open after the walkthrough until it is closed
#     --seconds N     how long the device streams (default 5)
#     --scene S       what the Mac's screen shows: a desktop in use (default) or the stress picture
#     --bench         then also the streaming benchmarks (H.264 and HEVC, one JSON object each)
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD

keep=()
seconds=5
scene=desktop
bench=0
while [ $# -gt 0 ]; do
  case "$1" in
    --keep-running) keep=(--keep-running) ;;
    --seconds) seconds=${2:?--seconds needs a value}; shift ;;
    --scene) scene=${2:?--scene needs a value}; shift ;;
    --bench) bench=1 ;;
    *) echo "usage: ./run.sh [--keep-running] [--seconds N] [--scene desktop|stress] [--bench]" >&2; exit 2 ;;
  esac
  shift
done

./setup.sh build/release -DCMAKE_BUILD_TYPE=Release -DKAVRI_TESTS=OFF
targets=(KavriMac kavri-tailnet-signin kavri-device)
[ "$bench" = 1 ] && targets+=(kavri-stream-bench)
cmake --build build/release --target "${targets[@]}"

run=$root/runs/$(date +%Y%m%d-%H%M%S)
mkdir -p "$run/mac-home" "$run/ipad-home" "$run/control"
export KAVRI_TAILNET_CONTROL=$run/control
# The product's own language: the window shows its Korean texts.
export LANG=ko_KR.UTF-8 LANGUAGE=ko

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# A window needs a display: a virtual X server when there is none, else offscreen.
if [ -z "${DISPLAY:-}" ]; then
  if command -v Xvfb > /dev/null; then
    for number in $(seq 90 120); do
      [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ] && continue
      Xvfb ":$number" -screen 0 1440x1100x24 -nolisten tcp > "$run/xvfb.log" 2>&1 &
      pids+=($!)
      export DISPLAY=":$number"
      for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$number" ] && break; sleep 0.1; done
      break
    done
  fi
  [ -n "${DISPLAY:-}" ] || export QT_QPA_PLATFORM=offscreen
fi
echo "display: ${DISPLAY:-offscreen}" > "$run/events.log"

wait_for() {  # wait_for FILE PATTERN SECONDS
  for _ in $(seq $(( $3 * 10 ))); do
    grep -q "$2" "$1" 2> /dev/null && return 0
    kill -0 "${pids[-1]}" 2> /dev/null || { echo "KavriMac ended early; see $run" >&2; exit 1; }
    sleep 0.1
  done
  echo "timed out waiting for '$2' in $1; see $run" >&2
  exit 1
}

HOME=$run/mac-home build/release/KavriMac.app/KavriMac --walkthrough "$run" --frame-marker --scene "$scene" "${keep[@]}" \
  > "$run/kavrimac.log" 2>&1 &
pids+=($!)
app=$!

# The user's browser at the sign-in address the window opened.
wait_for "$run/events.log" '^browser ' 60
address=$(sed -n 's/^browser //p' "$run/events.log" | tail -n 1)
build/release/tools/kavri-tailnet-signin/kavri-tailnet-signin --user user@example.com "$address" >> "$run/events.log"

# Once hosting runs with both permissions, the iPad streams.
wait_for "$run/events.log" '^ready$' 90
HOME=$run/ipad-home build/release/tools/kavri-device/kavri-device --out "$run" --seconds "$seconds" \
  --scene "$scene" --user user@example.com 2> "$run/device.log"

wait_for "$run/events.log" '^done' 60
if [ ${#keep[@]} -gt 0 ]; then
  echo "KavriMac keeps running (DISPLAY=${DISPLAY:-offscreen}); close it or press Ctrl-C" >&2
fi
wait "$app" || true

if [ "$bench" = 1 ]; then
  while read -r line; do
    [ -n "$line" ] || continue
    echo "== $line" >&2
    $line | tee -a "$run/stream-benchmarks.json"
  done < build/release/stream-benchmarks.txt
fi
echo "$run"
