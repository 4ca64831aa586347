#!/usr/bin/env bash
# Builds everything and runs every test: the unit tests (CTest) and the black-box tests
# of the installed agent (Node's test runner), on a private Xvfb display.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/xvfb.sh

scripts/deps.sh || exit 1
cmake -S . -B build -G Ninja -DZEMRIX_TESTS=ON -DZEMRIX_BENCH=ON >/dev/null || exit 1
cmake --build build || exit 1
rm -rf build/installed
cmake --install build --prefix build/installed >/dev/null || exit 1

start_xvfb || exit 1
trap stop_xvfb EXIT

status=0
ctest --test-dir build --output-on-failure -j2 || status=1
ZEMRIX_AGENT="$PWD/build/installed/ZemrixAgent" node --test --test-concurrency=1 \
  tests/integration/ tests/web/ tests/e2e/ || status=1
exit $status
