#!/usr/bin/env bash
# package-windows.sh - makes the Windows release package: a zip of
# vostrel.exe and the manual as plain text.
#
#   scripts/package-windows.sh [OUTPUT_DIR]
#
# Cross-builds into build-windows (VOSTREL_WINDOWS_BUILD overrides it), installs
# from there into a staging folder, and writes vostrel-VERSION-win32.zip to
# OUTPUT_DIR (default: the build folder). On Debian, as root, installs the
# cross compiler, groff and zip when they are missing.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${VOSTREL_WINDOWS_BUILD:-$root/build-windows}")
out=$(realpath -m "${1:-$build}")

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

missing=()
for p in g++-mingw-w64-i686 cmake make groff-base zip; do
  installed "$p" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "package-windows.sh: missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi

version=$(sed -n 's/^project(vostrel VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[[ -n $version ]] || { echo "package-windows.sh: no version in CMakeLists.txt" >&2; exit 1; }

cmake -S "$root" -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-w64-mingw32.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DVOSTREL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel "${VOSTREL_JOBS:-4}"

stage=$build/package
rm -rf "$stage"
cmake --install "$build" --prefix "$stage/install" --strip >/dev/null
mkdir -p "$stage/vostrel-$version"
cp "$stage/install/bin/vostrel.exe" "$stage/vostrel-$version/"
# Plain ASCII without overstriking, with CR LF line ends so that any Windows
# editor shows the lines.
groff -man -T ascii -P -bcou "$stage/install/share/man/man1/vostrel.1" |
  sed 's/$/\r/' >"$stage/vostrel-$version/vostrel.txt"

mkdir -p "$out"
zip_file=$out/vostrel-$version-win32.zip
rm -f "$zip_file"
(cd "$stage" && zip -q -X -r "$zip_file" "vostrel-$version")
echo "$zip_file"
