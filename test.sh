#!/usr/bin/env bash
# Builds with sanitizers and warnings as errors, then runs every test.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh build/test -DCMAKE_BUILD_TYPE=Debug -DKAVRI_SANITIZE=ON -DKAVRI_WERROR=ON
cmake --build build/test
cd build/test
ctest --output-on-failure -j "$(nproc)" "$@"
