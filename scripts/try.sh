#!/usr/bin/env bash
# try.sh - builds the program alone (build/program: no test tools needed)
# and expands the bundled sample in a scratch folder, showing what it
# printed, its listing and the first lines of what it wrote; the scratch
# folder is removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/common.sh
vostrel_arguments "$0" scripts/try.sh 0 0 "$@"
vostrel_need try.sh cmake g++ make python3

cmake --preset program >/dev/null
cmake --build --preset program -j "$(vostrel_jobs)"
program=$(pwd)/build/program/vostrel
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp sample/hello.txt.Z "$scratch"/
(cd "$scratch" && "$program" hello.txt.Z && "$program" l hello.txt.Z)
echo "--- hello.txt, as written:"
head -n 8 "$scratch/hello.txt"
