#!/usr/bin/env bash
# Runs scripts/test-windows-gui.sh again and again on one virtual display while both processors
# are kept busy beside it, and stops at the first failure: the check for rare failures of the
# window under wine. Needs the builds scripts/test.sh leaves (build, build-win-full).
#   scripts/stress-windows-gui.sh [runs]   (default 10)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-10}
if [ "${SONORIVE_STRESS_UNDER_DISPLAY:-}" != 1 ]; then
    export SONORIVE_STRESS_UNDER_DISPLAY=1
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

deps=$(scripts/build-win-deps.sh | tail -n 1)
load=()
for _ in $(seq "$(nproc)"); do
    (while :; do :; done) &
    load+=($!)
done
trap 'kill "${load[@]}" 2>/dev/null || true' EXIT

for i in $(seq "$runs"); do
    start=$(date +%s)
    if ! scripts/test-windows-gui.sh build-win-full build/src/cli/sonorive-cli "$deps" \
        "build-win-full/screenshots-stress" >"/tmp/sonorive-stress-$i.log" 2>&1; then
        cat "/tmp/sonorive-stress-$i.log"
        echo "run $i of $runs failed after $(($(date +%s) - start)) s"
        exit 1
    fi
    echo "run $i of $runs passed in $(($(date +%s) - start)) s (load: $(cut -d' ' -f1-3 /proc/loadavg))"
done
echo "all $runs runs passed"
