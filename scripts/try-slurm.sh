#!/usr/bin/env bash
# Tries sonorive-cli on a real Slurm: starts a throw-away one-node cluster (munged, slurmctld and
# slurmd as root, with a configuration, key and state of their own in a temporary folder),
# submits a 4-task job array over a generated batch with --shard $SLURM_ARRAY_TASK_ID/4, waits
# for it, and checks that the shares wrote exactly what one run of the whole list writes. Every
# daemon it started is stopped and the folder removed when it ends.
#
# usage: sudo scripts/try-slurm.sh [PATH-TO-sonorive-cli]     (installs slurm and munge if missing)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cli=$(realpath "${1:-$root/build/src/cli/sonorive-cli}")
[ "$(id -u)" -eq 0 ] || { echo "try-slurm.sh runs the Slurm daemons as root: run it as root" >&2; exit 2; }
[ -x "$cli" ] || { echo "no sonorive-cli at $cli (build it first)" >&2; exit 2; }

need=()
for p in slurmctld slurmd slurm-client munge; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

started=$(date +%s)
dir=$(mktemp -d /tmp/sonorive-slurm.XXXXXX)
chmod 755 "$dir"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$dir"
}
trap cleanup EXIT

# A port pair nobody listens on.
free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# munge: a key and a socket of this cluster's own.
mkdir -p "$dir/munge" "$dir/state" "$dir/spool"
chmod 700 "$dir/munge"
dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 status=none
chmod 400 "$dir/munge/munge.key"
socket="$dir/munge/munge.socket"
munged --force --foreground --key-file="$dir/munge/munge.key" --socket="$socket" \
    --pid-file="$dir/munge/munged.pid" --log-file="$dir/munge/munged.log" \
    --seed-file="$dir/munge/munged.seed" > "$dir/munged.out" 2>&1 &
pids+=($!)

node=$(hostname -s)
conf="$dir/slurm.conf"
cat > "$conf" <<CONF
ClusterName=sonorive-try
SlurmctldHost=$node
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MpiDefault=none
NodeName=$node CPUs=$(nproc) State=UNKNOWN
PartitionName=try Nodes=$node Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF="$conf"
for _ in $(seq 50); do [ -S "$socket" ] && break; sleep 0.1; done

slurmctld -D -c -f "$conf" > "$dir/slurmctld.out" 2>&1 &
pids+=($!)
slurmd -D -f "$conf" > "$dir/slurmd.out" 2>&1 &
pids+=($!)
ready=no
for _ in $(seq 100); do
    if sinfo -h -N -o '%T' 2>/dev/null | grep -q '^idle'; then
        ready=yes
        break
    fi
    sleep 0.2
done
if [ "$ready" != yes ]; then
    echo "the Slurm node did not come up" >&2
    tail -n 20 "$dir"/*.out "$dir"/*.log >&2 || true
    exit 1
fi
echo "cluster up after $(( $(date +%s) - started )) s: $(sinfo -h -o '%P %D %T %C')"

# A batch over two folders, with base names that repeat.
mkdir -p "$dir/media/一" "$dir/media/two"
tone() {
    ffmpeg -v error -y -f lavfi -i "aevalsrc=0.4*sin(2*PI*$3*t)*lt(mod(t\,$2)\,1):d=$4:s=44100" "$1"
}
list="$dir/files.txt"
: > "$list"
i=0
for folder in 一 two; do
    for name in talk "第 1 集" lecture intro talk_2; do
        i=$((i + 1))
        ext=mp3
        [ $((i % 3)) -eq 0 ] && ext=wav
        tone "$dir/media/$folder/$name.$ext" "2.$((i % 5))" $((300 + 20 * i)) $((4 + i % 4))
        echo "$dir/media/$folder/$name.$ext" >> "$list"
    done
done
echo "batch: $(wc -l < "$list") files"

"$cli" split --files-from "$list" -o "$dir/whole" > "$dir/whole.log"

# A task that never ends must not hold the caller (CI) forever.
timeout 600 sbatch --wait --array=0-3 --output="$dir/task-%a.log" --chdir="$dir" --job-name=sonorive \
    --wrap "'$cli' split --files-from '$list' -o '$dir/shared' --shard \$SLURM_ARRAY_TASK_ID/4 --skip-done --report '$dir/report-\$SLURM_ARRAY_TASK_ID.jsonl'"

diff -r "$dir/whole" "$dir/shared"
done_lines=$(cat "$dir"/report-*.jsonl | grep -c '"status":"done"')
[ "$done_lines" -eq "$(wc -l < "$list")" ] || { echo "reports list $done_lines finished files" >&2; exit 1; }
for k in 0 1 2 3; do
    echo "task $k: $(tail -n 1 "$dir/task-$k.log")"
done
echo "the 4 array tasks wrote what the whole run wrote ($(find "$dir/shared" -type f | wc -l) files)"
echo "took $(( $(date +%s) - started )) s"
