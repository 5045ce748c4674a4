#!/usr/bin/env bash
# Peak memory of the recognition of a long file: the request body streamed from the file against
# the same body read whole first (the client before streaming). The loopback stand-in for the
# service answers; the WAV is written into its folder and removed afterwards.
#   bench/recognition_memory.sh [SECONDS]   (default 7200: a two-hour file, 230 MB)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-7200}

cmake -S . -B build -DSONORIVE_BENCH=ON >/dev/null
cmake --build build -j "$(nproc)" --target recognition_memory_bench fake_doubao_service >/dev/null

dir=$(mktemp -d)
trap 'scripts/lib/fake-doubao-service.sh stop "$dir"; rm -rf "$dir"' EXIT
scripts/lib/fake-doubao-service.sh start "$dir" build/tests/asr/fake_doubao_service
export SONORIVE_DOUBAO_HOST=$(cat "$dir/host") SONORIVE_DOUBAO_CA_FILE=$dir/ca.pem

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
for how in streamed whole; do
    build/bench/recognition_memory_bench "$dir" "$seconds" "$how"
    rm -f "$dir"/capture/*.http  # the service keeps every request; not needed here
done
