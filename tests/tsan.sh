#!/usr/bin/env bash
# Builds the tests that cross threads or queues (CTest label "threads") with the thread
# sanitizer in build/tsan and runs them; any report fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/tsan
./setup.sh "$build" -DCMAKE_BUILD_TYPE=Debug -DKAVRI_TSAN=ON -DKAVRI_BENCHMARKS=OFF
cmake --build "$build" --target kavri_thread_tests -- -j "${TSAN_JOBS:-6}"
cd "$build"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
  ctest -L threads --output-on-failure -j "${TSAN_TESTS:-8}"
