#!/usr/bin/env bash
# slurm_test.sh BUILD SOURCE: a batch rendered on a real Slurm, through the job script the docs
# give (docs/cluster/render-shard.sbatch). Starts munged, slurmctld and slurmd on localhost with
# their key, configuration, state and logs in a scratch folder (free ports, a socket of its own:
# nothing of the machine's own Slurm or munge is used or touched), submits an array of 4 tasks
# over 12 songs with one task's second render made to fail to start (VORTHANE_FAULT), and checks
# every video exists once and equals, byte for byte, the one a local batch makes; then resubmits
# the failed task alone, which renders only its missing song. Every daemon is stopped at the
# end, also on failure. Needs root (the daemons run as root here); skips (exit 77) otherwise.
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
program=$build/bin/vorthane
fail() { echo "slurm test: $*" >&2; exit 1; }
if [ "$(id -u)" != 0 ]; then
  echo "slurm test: skipped: it starts slurmctld, slurmd and munged as root, and this is not root"
  exit 77
fi
for daemon in munged mungekey slurmctld slurmd sbatch scontrol; do
  command -v "$daemon" >/dev/null || fail "no $daemon: install slurm-wlm and munge (scripts/setup.sh cluster)"
done

# munged wants every folder on its socket's path open to all (execute), as the daemons' own are.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vorthane-slurm-test.XXXXXX")
chmod 0755 "$scratch"
pids=()
stop() {
  local pid
  [ -f "$scratch/slurm.conf" ] && SLURM_CONF=$scratch/slurm.conf timeout 5 scancel --quiet --user=root 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap stop EXIT
show_logs() { tail -n 20 "$scratch"/*.log "$scratch"/munge/*.txt 2>/dev/null >&2 || true; }

# Two ports nothing listens on (bash's /dev/tcp connects only to a listener).
free_port() {
  local port
  while true; do
    port=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}
controller_port=$(free_port)
node_port=$(free_port)
[ "$node_port" != "$controller_port" ] || node_port=$((controller_port + 1))

mkdir -p "$scratch/munge" "$scratch/state" "$scratch/spool"
mungekey --create --keyfile="$scratch/munge/munge.key"
chmod 0600 "$scratch/munge/munge.key"
socket=$scratch/munge/munge.socket
munged --foreground --key-file="$scratch/munge/munge.key" --socket="$socket" --pid-file="$scratch/munge/munged.pid" \
  --log-file="$scratch/munge/munged.txt" --seed-file="$scratch/munge/seed" >"$scratch/munge/out.txt" 2>&1 &
pids+=($!)

# The node as slurmd finds this machine (its cores and memory), under the name localhost.
node=$(slurmd -C | sed -n 's/^NodeName=[^ ]*/NodeName=localhost NodeAddr=127.0.0.1/p')
cat >"$scratch/slurm.conf" <<EOF
ClusterName=vorthanetest
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$controller_port
SlurmdPort=$node_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$scratch/state
SlurmdSpoolDir=$scratch/spool
SlurmctldPidFile=$scratch/slurmctld.pid
SlurmdPidFile=$scratch/slurmd.pid
SlurmctldLogFile=$scratch/slurmctld.log
SlurmdLogFile=$scratch/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/backfill
MpiDefault=none
ReturnToService=2
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SwitchType=switch/none
$node State=UNKNOWN
PartitionName=test Nodes=localhost Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF=$scratch/slurm.conf
for _ in $(seq 50); do [ -S "$socket" ] && break; sleep 0.1; done
[ -S "$socket" ] || { show_logs; fail "munged did not start"; }
slurmctld -D -f "$SLURM_CONF" >"$scratch/slurmctld-out.log" 2>&1 &
pids+=($!)
slurmd -D -f "$SLURM_CONF" -N localhost >"$scratch/slurmd-out.log" 2>&1 &
pids+=($!)
state=""
for _ in $(seq 300); do
  state=$(sinfo -h -n localhost -o %T 2>/dev/null || true)
  [ "$state" = idle ] && break
  sleep 0.1
done
[ "$state" = idle ] || { show_logs; fail "the node did not come up (state '$state')"; }

# 12 short songs; the videos a local batch makes of them, to hold the cluster's to.
music=$scratch/music
mkdir "$music" "$scratch/local" "$scratch/videos" "$scratch/logs"
for i in $(seq 1 12); do
  ffmpeg -loglevel error -f lavfi -i "sine=frequency=$((200 + 40 * i)):duration=0.5" -ac 2 "$music/song$(printf %02d "$i").wav" \
    || fail "ffmpeg could not make a song"
done
options=(--frames 12 --jobs 2 --threads 1)
"$program" render "$music" -o "$scratch/local/{stem}.mp4" "${options[@]}" --quiet || fail "the local batch failed"

# The task that fails: the job script runs VORTHANE, here a program that asks one task's batch
# for a failed start of its second song's render and runs the player.
failing=0
cat >"$scratch/vorthane-on-the-cluster" <<EOF
#!/bin/sh
[ "\$SLURM_ARRAY_TASK_ID" = $failing ] && export VORTHANE_FAULT=batch.spawn@2
exec "$program" "\$@"
EOF
chmod +x "$scratch/vorthane-on-the-cluster"
submit() {   # submit ARRAY: waits for the tasks to end; the job's id on stdout
  (cd "$scratch/logs" && VORTHANE=$scratch/vorthane-on-the-cluster timeout 120 sbatch --parsable --wait --cpus-per-task=1 \
    --array="$1" "$source/docs/cluster/render-shard.sbatch" 4 "$music" "$scratch/videos/{stem}.mp4" "${options[@]}") || true
}
task_state() { scontrol show job "$1" | sed -n "/ArrayTaskId=$2 /,/JobState/s/.*JobState=\([A-Z_]*\).*/\1/p" | head -1; }

job=$(submit 0-3)
[ -n "$job" ] || { show_logs; fail "sbatch did not take the array"; }
for task in 0 1 2 3; do
  log=$scratch/logs/vorthane-${job}_$task.log
  [ -f "$log" ] || { show_logs; fail "task $task wrote no log"; }
  want=COMPLETED
  [ "$task" = $failing ] && want=FAILED
  [ "$(task_state "$job" "$task")" = $want ] || { cat "$log"; fail "task $task ended $(task_state "$job" "$task"), not $want"; }
done
failed_songs=$(grep -c "FAILED: cannot start its render" "$scratch/logs/vorthane-${job}_$failing.log" || true)
[ "$failed_songs" = 1 ] || { cat "$scratch/logs/vorthane-${job}_$failing.log"; fail "task $failing failed $failed_songs songs, not 1"; }
# Each video made by one task alone.
made=$(cat "$scratch/logs/vorthane-${job}"_*.log | sed -n 's/.*: rendered .* to \(.*\) in .*/\1/p' | sort)
[ "$(wc -l <<<"$made")" = 11 ] || fail "the array rendered $(wc -l <<<"$made") songs, not 11"
[ -z "$(uniq -d <<<"$made")" ] || fail "songs rendered by two tasks: $(uniq -d <<<"$made")"
[ "$(ls "$scratch/videos" | wc -l)" = 11 ] || fail "the array left $(ls "$scratch/videos" | wc -l) files, not 11 videos"
share=$(grep -c ": rendered \|FAILED" "$scratch/logs/vorthane-${job}_$failing.log")

rerun=$(submit $failing)
[ "$(task_state "$rerun" $failing)" = COMPLETED ] || { cat "$scratch/logs/vorthane-${rerun}_$failing.log"; fail "the rerun of task $failing failed"; }
log=$scratch/logs/vorthane-${rerun}_$failing.log
grep -q "$share songs\?: 1 rendered, $((share - 1)) skipped, 0 failed" "$log" || { cat "$log"; fail "the rerun of task $failing did not make only its one missing song"; }
[ "$(ls "$scratch/videos" | wc -l)" = 12 ] || fail "after the rerun there are $(ls "$scratch/videos" | wc -l) files, not 12 videos"

cd "$scratch/local"
for video in *.mp4; do
  [ -f "$scratch/videos/$video" ] || fail "the cluster made no $video"
  cmp -s "$video" "$scratch/videos/$video" || fail "the cluster's $video differs from the local render's"
done
[ "$(ls "$scratch/videos")" = "$(ls "$scratch/local")" ] || fail "the cluster made other files: $(ls "$scratch/videos")"
echo "slurm test: 4 tasks over 12 songs on slurmd $(slurmd -V | cut -d' ' -f2), each video once and equal to the local one; the failed task's rerun made its one missing video"
