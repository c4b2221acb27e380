#!/usr/bin/env bash
# wine-threads.sh - times a Windows build of vostrel under Wine on one core
# and on every core, best of N runs each, with the Wine server's processor
# time over the run that was best; prints one line per file and core set.
#
#   bench/wine-threads.sh PREFIX PROGRAM.exe [-n RUNS] FILE.Z...
#
# PREFIX is a Wine prefix folder (made on first use, as the tests make
# theirs). Each FILE.Z is expanded into a scratch folder beside it, the
# output deleted and the file system synced before every run; the folder
# is removed at the end, and the prefix's server ended. One core is the
# highest-numbered CPU this script may use, every core all of them, both
# bound by taskset and named in the output.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib/common.sh"
vostrel_arguments "$0" 'bench/wine-threads.sh PREFIX PROGRAM.exe [-n RUNS] FILE.Z...' 3 1000000 "$@"
prefix=$(realpath -m "$1")
program=$(realpath "$2")
shift 2
runs=5
if [[ ${1:-} == -n ]]; then
  runs=$2
  shift 2
fi

wine_run=("$root/scripts/lib/wine-run" "$prefix")
# Nothing stays: the scratch folders this made, the prefix's server and
# Wine's folder for it in the system's temporary folder.
made=()
trap '"$root/scripts/lib/wine-run" --end "$prefix"; for d in "${made[@]}"; do rm -rf "$d"; done' EXIT
# Starts the prefix's server (it stays for a minute after the last client).
"${wine_run[@]}" cmd /c exit >/dev/null 2>&1 || true

# The processor time, in clock ticks, of the server of this prefix: the one
# whose folder is named after the prefix's device and inode.
server_ticks() {
  local pid dir device inode
  read -r device inode < <(stat -c '%d %i' "$prefix")
  dir=$(printf 'server-%x-%x' "$device" "$inode")
  for pid in $(pgrep wineserver || true); do
    if [[ $(readlink "/proc/$pid/cwd" 2>/dev/null) == */"$dir" ]]; then
      awk '{ print $14 + $15 }' "/proc/$pid/stat"
      return
    fi
  done
  echo 0
}

usable=$(taskset -cp $$ | sed 's/.*: //')
highest=$(python3 -c 'import os; print(max(os.sched_getaffinity(0)))')
echo "all cores: taskset -c $usable; one core: taskset -c $highest"
printf '%-24s %-6s %10s %12s\n' file cores best_s server_s
for input in "$@"; do
  input=$(realpath "$input")
  scratch=$(dirname "$input")/scratch
  if [[ ! -e $scratch ]]; then
    mkdir "$scratch"
    made+=("$scratch")
  fi
  output=$scratch/$(basename "${input%.Z}")
  for cores in one all; do
    pin=(taskset -c "$usable")
    [[ $cores == one ]] && pin=(taskset -c "$highest")
    best=
    best_server=
    for ((i = 0; i < runs; i++)); do
      rm -f "$output"
      sync
      before=$(server_ticks)
      start=$(date +%s.%N)
      (cd "$scratch" && "${pin[@]}" "${wine_run[@]}" "$program" "$input" >/dev/null)
      end=$(date +%s.%N)
      after=$(server_ticks)
      t=$(echo "$end - $start" | bc)
      if [[ -z $best ]] || (($(echo "$t < $best" | bc))); then
        best=$t
        best_server=$(echo "scale=2; ($after - $before) / $(getconf CLK_TCK)" | bc)
      fi
    done
    printf '%-24s %-6s %10.3f %12s\n' "$(basename "$input")" "$cores" "$best" "$best_server"
  done
  rm -f "$output"
done
