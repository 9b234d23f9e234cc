#!/bin/bash
# A catalog rendered on a Slurm cluster, one array task per share of its songs:
#
#   sbatch --array=0-15 render-shard.sbatch 16 /shared/catalog '/shared/videos/{stem}.mp4' [OPTIONS...]
#
# SHARES (16 here) is N of --shard K/N and the array's size: task K renders share K. It is given
# rather than read from the array, because a rerun of failed tasks is a smaller array
# (sbatch --array=5,9 render-shard.sbatch 16 ...) whose shares must stay those of 16. A rerun
# skips the videos that exist and renders only what its share lacks; a task whose songs failed
# ends with exit code 6, so Slurm marks it FAILED. SONGS is a folder, a playlist or a song, as
# render takes them, on storage every node reads; OUTPUT the name template, on storage every
# node writes. OPTIONS go to every render (--size 1080p, --preset fast, ...). VORTHANE names
# the program when it is not the vorthane on the PATH. The log of task K of job J is
# vorthane-J_K.log in the folder sbatch ran in.
#SBATCH --job-name=vorthane
#SBATCH --cpus-per-task=8
#SBATCH --output=vorthane-%A_%a.log
set -euo pipefail
if [ $# -lt 3 ] || [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
  echo "usage: sbatch --array=0-(SHARES-1) $0 SHARES SONGS OUTPUT [OPTIONS...]" >&2
  exit 1
fi
shares=$1 songs=$2 output=$3
shift 3
# vorthane's batch sizes its renders to the cores the task was given (--cpus-per-task).
exec "${VORTHANE:-vorthane}" render "$songs" -o "$output" --shard "$SLURM_ARRAY_TASK_ID/$shares" "$@"
