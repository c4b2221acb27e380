#!/usr/bin/env bash
# try.sh - builds vostrel and expands the bundled sample into a scratch
# folder, showing what it printed and the first lines of what it wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc 2>/dev/null || echo 2)" --target vostrel
top=$(pwd)
scratch=$(mktemp -d)
cp sample/hello.txt.Z "$scratch"/
(cd "$scratch" && "$top/build/release/vostrel" hello.txt.Z && "$top/build/release/vostrel" l hello.txt.Z)
echo "--- $scratch/hello.txt:"
head -n 8 "$scratch/hello.txt"
