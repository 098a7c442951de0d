#!/usr/bin/env bash
# Builds everything in release mode and runs the program's main job.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh build/release -DCMAKE_BUILD_TYPE=Release -DKAVRI_TESTS=OFF
cmake --build build/release
while read -r run; do
  [ -n "$run" ] || continue
  echo "== $run" >&2
  $run
done < build/release/benchmarks.txt
