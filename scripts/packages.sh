#!/usr/bin/env bash
# packages.sh - builds every package by its preset and checks what is in
# them: the .deb and .tar.xz (build/package), and, where the MinGW cross
# compiler is installed, the Windows zip (build/package-windows).
#
# Checks: the file lists of `cmake --install` into a staging folder, of
# `dpkg-deb -c`, `tar -t` and `unzip -l`; the checksums; lintian (no error,
# no hardening tag); hardening-check on the staged and the packaged program;
# mandoc's lint of the manual page; stripped programs; CR LF line ends in
# the zip's texts; ASLR, DEP and relocations in the zipped vostrel.exe; the
# staged program, and the zipped one under Wine, expand the bundled sample.
# As root on Debian, missing tools are installed first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. scripts/lib/common.sh
vostrel_need --install packages.sh cmake g++ make dpkg-dev file lintian mandoc xz-utils groff-base devscripts

fail() {
  echo "packages.sh: $*" >&2
  exit 1
}

# same_list NAME EXPECTED ACTUAL: the two sorted lists of files must match.
same_list() {
  if ! diff -u <(sort <<<"$2") <(sort <<<"$3"); then
    fail "$1 holds other files than expected"
  fi
  echo "$1: $(wc -l <<<"$3") files, as expected"
}

# expands_sample PROGRAM...: the bundled sample expands in a scratch folder.
expands_sample() {
  local scratch
  scratch=$(mktemp -d)
  cp sample/hello.txt.Z "$scratch"/
  (cd "$scratch" && "$@" hello.txt.Z </dev/null >out.txt 2>&1) || fail "$* failed: $(cat "$scratch/out.txt")"
  grep -q 'finished decompressing hello.txt' "$scratch/out.txt" || fail "$* said: $(cat "$scratch/out.txt")"
  grep -q '^Hello from vostrel' "$scratch/hello.txt" || fail "$* wrote something else"
  rm -rf "$scratch"
}

linux_files="usr/bin/vostrel
usr/share/doc/vostrel/LICENSE
usr/share/doc/vostrel/README.md
usr/share/doc/vostrel/changelog.gz
usr/share/doc/vostrel/copyright
usr/share/man/man1/vostrel.1.gz"

# hardened PROGRAM: hardening-check finds every defence the build gives it.
# Its "unknown" lines pass, as in hardening-check itself (a program with no
# stack frame over a page has no stack clash probe to find; one that calls
# no protectable C library function, no fortified call), and are shown.
hardened() {
  local report
  report=$(hardening-check "${cf_option[@]}" "$1") || fail "hardening-check: $report"
  echo "$report"
}

# hardening-check looks for the IBT and SHSTK mark, which the linker gives
# only when every object in the program carries it; where the C library's
# own start files lack it (Debian 12; any processor but x86), no program
# built here can have it, whatever -fcf-protection did to ours.
cf_option=()
if ! readelf -n "$(g++ -print-file-name=Scrt1.o)" 2>/dev/null | grep -q 'x86 feature: IBT, SHSTK'; then
  cf_option=(--nocfprotection)
  echo "hardening-check: control flow marks not checked (the C library's Scrt1.o has none)"
fi

# --- Linux ------------------------------------------------------------------
vostrel_say "Linux packages (preset package)"
cmake --workflow --preset package
out=build/package
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$out/CMakeCache.txt")
[[ -n $version ]] || fail "no project version in $out/CMakeCache.txt"
deb=$out/vostrel_${version}_$(dpkg --print-architecture).deb
txz=$out/vostrel-$version-linux-$(uname -m).tar.xz

stage=$out/stage
rm -rf "$stage"
DESTDIR=$root/$stage cmake --install "$out" --prefix /usr >/dev/null
same_list "cmake --install" "$linux_files" "$(cd "$stage" && find . -type f | sed 's|^\./||')"
expands_sample "$root/$stage/usr/bin/vostrel"
hardened "$stage/usr/bin/vostrel"
mandoc -Tlint -W warning "$stage/usr/share/man/man1/vostrel.1.gz" || fail "mandoc finds faults in the manual page"

same_list "$deb" "$linux_files" "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||')"
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "$deb names no dependency on the C library"
same_list "$txz" "$(sed 's|^usr/|vostrel-'"$version"'-linux-'"$(uname -m)"'/|' <<<"$linux_files")" \
  "$(tar -tJf "$txz" | grep -v '/$')"
packaged=$out/packaged-vostrel
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/bin/vostrel >"$packaged"
file "$packaged" | grep -q ', stripped' || fail "the program in $deb is not stripped"
hardened "$packaged"
rm -f "$packaged"
(cd "$out" && sha256sum -c "$(basename "$deb").sha256" "$(basename "$txz").sha256")
# Hardening tags are at the level "info", shown only with -I.
lintian_report=$(lintian --fail-on error -I "$deb") || fail "lintian: $lintian_report"
[[ -z $lintian_report ]] || echo "$lintian_report"
if grep -q 'hardening-' <<<"$lintian_report"; then
  fail "lintian finds the program in $deb not hardened"
fi
echo "lintian: no error and no hardening tag in $deb"

# --- Windows ----------------------------------------------------------------
if ! command -v i686-w64-mingw32-g++-posix >/dev/null; then
  echo "== Windows zip not built: i686-w64-mingw32-g++-posix missing (apt-get install g++-mingw-w64-i686)"
  exit 0
fi
vostrel_need --install packages.sh zip unzip wine wine32:i386
vostrel_say "Windows zip (preset package-windows)"
cmake --workflow --preset package-windows
out=build/package-windows
zip=$out/vostrel-$version-win32.zip
top=vostrel-$version-win32
same_list "$zip" "$(printf '%s\n' "$top/LICENSE.txt" "$top/README.txt" "$top/vostrel.exe" "$top/vostrel.txt")" \
  "$(unzip -Z1 "$zip" | grep -v '/$')"
(cd "$out" && sha256sum -c "$(basename "$zip").sha256")
unpacked=$out/unpacked
rm -rf "$unpacked"
unzip -q "$zip" -d "$unpacked"
for text in LICENSE.txt README.txt vostrel.txt; do
  file "$unpacked/$top/$text" | grep -q 'with CRLF line terminators' || fail "$text in $zip has no CR LF line ends"
done
file "$unpacked/$top/vostrel.exe" | grep -q 'PE32 executable (console) Intel 80386.*stripped' ||
  fail "vostrel.exe in $zip is not a stripped 32-bit console program: $(file "$unpacked/$top/vostrel.exe")"
# The loader may move the program (ASLR) only where it has its relocations.
headers=$(i686-w64-mingw32-objdump -p -h "$unpacked/$top/vostrel.exe")
for flag in DYNAMIC_BASE NX_COMPAT; do
  grep -qw "$flag" <<<"$headers" || fail "vostrel.exe in $zip is not marked $flag"
done
grep -qE '^ *[0-9]+ \.reloc ' <<<"$headers" || fail "vostrel.exe in $zip has no .reloc section"
echo "$zip: vostrel.exe is marked DYNAMIC_BASE and NX_COMPAT and keeps its relocations"
trap 'WINEPREFIX=$root/$out/wineprefix wineserver -k 2>/dev/null || true' EXIT
expands_sample "$root/scripts/lib/wine-run" "$root/$out/wineprefix" "$root/$unpacked/$top/vostrel.exe"
echo "$zip: vostrel.exe expands the sample under Wine"
