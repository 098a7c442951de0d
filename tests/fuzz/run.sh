#!/usr/bin/env bash
# Builds every fuzz target with clang and libFuzzer in build/fuzz and runs each for a while
# (FUZZ_SECONDS, 20 by default) from its seed corpus. A crash, a sanitizer report, a leak or a
# time-out fails the script; what caused it is left in build/fuzz/artifacts/<target>/.
# Usage: tests/fuzz/run.sh [target...]   (names as in tests/fuzz/CMakeLists.txt, without fuzz_)
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${FUZZ_SECONDS:-20}
if ! command -v clang++ > /dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a > /dev/null 2>&1; then
  echo "installing: clang libclang-rt-14-dev"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends clang libclang-rt-14-dev
fi

build=build/fuzz
CC=clang CXX=clang++ ./setup.sh "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRI_FUZZ=ON
cmake --build "$build" --target kavri_fuzz_targets -- -j "${FUZZ_JOBS:-6}"

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for seeds in tests/fuzz/corpus/*/; do targets+=("$(basename "$seeds")"); done
fi

failed=()
for target in "${targets[@]}"; do
  corpus=$build/corpus/$target
  artifacts=$build/artifacts/$target
  mkdir -p "$corpus" "$artifacts"
  echo "== fuzz_$target for ${seconds}s"
  # The working corpus grows across runs; the seeds in the tree stay as they are.
  if ! "$build/fuzz-bin/fuzz_$target" "$corpus" "tests/fuzz/corpus/$target" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
      -print_final_stats=1 -close_fd_mask=1 -artifact_prefix="$artifacts/" 2> "$build/$target.log"; then
    tail -n 60 "$build/$target.log"
    failed+=("$target")
  else
    grep -E "^stat::(number_of_executed_units|new_units_added)" "$build/$target.log" | tr '\n' ' '
    echo
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]} (inputs in $build/artifacts/)"
  exit 1
fi
