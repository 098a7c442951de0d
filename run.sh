#!/usr/bin/env bash
# Builds everything in release mode and runs the program's main job: for now the streaming
# benchmark (the leaf benchmarks stay listed in build/release/benchmarks.txt).
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh build/release -DCMAKE_BUILD_TYPE=Release -DKAVRI_TESTS=OFF
cmake --build build/release
while read -r run; do
  [ -n "$run" ] || continue
  echo "== $run" >&2
  $run
done < build/release/stream-benchmarks.txt
