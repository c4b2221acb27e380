#!/usr/bin/env bash
# packages.sh - builds every package by its preset and checks what is in
# them: the .deb and .tar.xz (build/package), and, where the MinGW cross
# compiler is installed, the Windows zip (build/package-windows).
#
# Checks: the file lists of `cmake --install --strip` into a staging folder
# (and its program the packaged one, byte for byte), of
# `dpkg-deb -c` and of the .tar.xz and the zip (read with Python's own
# tarfile and zipfile, scripts/lib/archive.py); the checksums; lintian (no error,
# no hardening tag); hardening-check on the staged and the packaged program;
# mandoc's lint of the manual page; stripped programs; CR LF line ends in
# the zip's texts, its README for Windows users in plain ASCII; ASLR, DEP,
# relocations, no link time, long paths and a header version that the
# imports keep in the zipped vostrel.exe; the staged program, and the zipped
# one under Wine, expand the bundled sample. Every package is built a second
# time in a folder of its own (build/PRESET-again) and must give the same
# bytes. As root on Debian, missing tools are installed first.
#
# The packages are dated SOURCE_DATE_EPOCH, by default the commit time of
# HEAD (packaging/reproducible.cmake), and their folders have the same modes
# whatever the umask (packaging/staged-modes.cmake): the second build runs
# under another umask than the first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. scripts/lib/common.sh
vostrel_arguments "$0" scripts/packages.sh 0 0 "$@"
vostrel_need --install packages.sh cmake g++ make python3 dpkg-dev file lintian mandoc groff-base devscripts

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
usr/share/doc/vostrel/README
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

# The umask of the second build of each package: another than this one's.
again_umask=0002
[[ $(umask) != 0002 ]] || again_umask=0022

# same_again PRESET FILE...: the preset's packages built once more in a
# folder of its own, under another umask, give the same bytes as FILE...
# (paths under build/PRESET). A .deb is compared member by member: the
# modes in its own ar headers are those its three members were written
# with, which follow the umask of cpack (the members' bytes do not).
same_again() {
  local preset=$1 again=build/$1-again f g m
  shift
  rm -rf "$again"
  (
    umask "$again_umask"
    cmake --preset "$preset" -B "$again" >/dev/null
    cmake --build "$again" -j "$(vostrel_jobs)" >/dev/null
    cd "$again" && cpack >/dev/null
  )
  for f in "$@"; do
    g=$again/${f#build/"$preset"/}
    if [[ $f == *.deb ]]; then
      [[ $(ar t "$f") == "$(ar t "$g")" ]] || fail "$f and $g hold other members"
      for m in $(ar t "$f"); do
        cmp -s <(ar p "$f" "$m") <(ar p "$g" "$m") || fail "$m of $f and of $g differ"
      done
    else
      cmp -s "$f" "$g" || fail "$f and $g differ: $(sha256sum "$f" "$g")"
    fi
    echo "reproducible: $(sha256sum "$f" | cut -c1-64) ${f#build/"$preset"/}, twice (umask $(umask), then $again_umask)"
  done
}

# folders_0755 WHAT LISTING: every folder in an ls -l style listing
# (dpkg-deb -c, archive.py list) is rwxr-xr-x, whatever the umask.
folders_0755() {
  local odd
  odd=$(awk '$1 ~ /^d/ && $1 != "drwxr-xr-x"' <<<"$2")
  [[ -z $odd ]] || fail "$1 has folders of other modes than rwxr-xr-x: $odd"
}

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
# --strip, as CPack installs (CPACK_STRIP_FILES): the same files, byte for byte.
DESTDIR=$root/$stage cmake --install "$out" --prefix /usr --strip >/dev/null
same_list "cmake --install" "$linux_files" "$(cd "$stage" && find . -type f | sed 's|^\./||')"
expands_sample "$root/$stage/usr/bin/vostrel"
hardened "$stage/usr/bin/vostrel"
mandoc -Tlint -W warning "$stage/usr/share/man/man1/vostrel.1.gz" || fail "mandoc finds faults in the manual page"

same_list "$deb" "$linux_files" "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||')"
folders_0755 "$deb" "$(dpkg-deb -c "$deb")"
folders_0755 "$txz" "$(python3 scripts/lib/archive.py list "$txz")"
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "$deb names no dependency on the C library"
same_list "$txz" "$(sed 's|^usr/|vostrel-'"$version"'-linux-'"$(uname -m)"'/|' <<<"$linux_files")" \
  "$(python3 scripts/lib/archive.py names "$txz" | grep -v '/$')"
# The user's README, not the developers' one.
user_readme=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/vostrel/README)
grep -q '^vostrel$' <<<"$user_readme" && grep -q 'man vostrel' <<<"$user_readme" ||
  fail "the README in $deb is not the one for users"
if grep -q -E 'cmake|preset|try\.sh|check\.sh|scripts/|\bCI\b' <<<"$user_readme"; then
  fail "the README in $deb speaks of building or testing"
fi
if grep -q -E '.{73}' <<<"$user_readme"; then
  fail "the README in $deb has lines over 72 characters"
fi
echo "$deb: the README is the one for users"
# The Linux manual page, without the Windows manual's blocks.
# Read with Python's own zlib, as cmake/deflate.py wrote it.
manual_text=$(python3 -c 'import sys, zlib; sys.stdout.write(zlib.decompress(open(sys.argv[1], "rb").read(), 31).decode())' \
  "$stage/usr/share/man/man1/vostrel.1.gz") || fail "the manual page in $deb does not read back"
if grep -q -E 'taskkill|^\.\\" [{}](posix|windows)$' <<<"$manual_text"; then
  fail "the manual page in $deb holds the Windows manual's text or a block mark"
fi
packaged=$out/packaged-vostrel
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/bin/vostrel >"$packaged"
file "$packaged" | grep -q ', stripped' || fail "the program in $deb is not stripped"
cmp -s "$packaged" "$stage/usr/bin/vostrel" ||
  fail "cmake --install --strip gives another program than the one in $deb"
echo "cmake --install --strip: the program in $deb, byte for byte"
hardened "$packaged"
rm -f "$packaged"
(cd "$out" && sha256sum -c "$(basename "$deb").sha256" "$(basename "$txz").sha256")
# Hardening tags are at the level "info", shown only with -I. Its scratch
# files go under build/, not into the system's temporary folder.
lintian_tmp=$PWD/$out/lintian-tmp
mkdir -p "$lintian_tmp"
lintian_report=$(TMPDIR=$lintian_tmp lintian --fail-on error -I "$deb") || fail "lintian: $lintian_report"
rm -rf "$lintian_tmp"
[[ -z $lintian_report ]] || echo "$lintian_report"
if grep -q 'hardening-' <<<"$lintian_report"; then
  fail "lintian finds the program in $deb not hardened"
fi
echo "lintian: no error and no hardening tag in $deb"
same_again package "$deb" "$txz"

# --- Windows ----------------------------------------------------------------
if ! command -v i686-w64-mingw32-g++-posix >/dev/null; then
  echo "== Windows zip not built: i686-w64-mingw32-g++-posix missing (apt-get install g++-mingw-w64-i686)"
  exit 0
fi
vostrel_need --install packages.sh wine wine32:i386
vostrel_say "Windows zip (preset package-windows)"
cmake --workflow --preset package-windows
out=build/package-windows
zip=$out/vostrel-$version-win32.zip
top=vostrel-$version-win32
same_list "$zip" "$(printf '%s\n' "$top/LICENSE.txt" "$top/README.txt" "$top/vostrel.exe" "$top/vostrel.txt")" \
  "$(python3 scripts/lib/archive.py names "$zip" | grep -v '/$')"
folders_0755 "$zip" "$(python3 scripts/lib/archive.py list "$zip")"
(cd "$out" && sha256sum -c "$(basename "$zip").sha256")
unpacked=$out/unpacked
rm -rf "$unpacked"
python3 scripts/lib/archive.py extract "$zip" "$unpacked"
for text in LICENSE.txt README.txt vostrel.txt; do
  file "$unpacked/$top/$text" | grep -q 'with CRLF line terminators' || fail "$text in $zip has no CR LF line ends"
done
# The README for Windows users, not the developers' one, in plain ASCII
# (so with no byte-order mark) and with no line over 72 characters.
readme=$unpacked/$top/README.txt
file "$readme" | grep -q 'ASCII text, with CRLF line terminators$' ||
  fail "README.txt in $zip is not plain ASCII text with CR LF line ends: $(file "$readme")"
grep -q '^vostrel for Windows' "$readme" || fail "README.txt in $zip is not the one for Windows users"
if grep -q -E 'apt-get|cmake|/proc' "$readme"; then
  fail "README.txt in $zip speaks of building or of Linux"
fi
if tr -d '\r' <"$readme" | grep -q -E '.{73}'; then
  fail "README.txt in $zip has lines over 72 characters"
fi
# The Windows manual, not the Linux page.
manual=$unpacked/$top/vostrel.txt
grep -q 'taskkill' "$manual" || fail "vostrel.txt in $zip is not the Windows manual"
if grep -q -E '/proc|/tmp|SIGKILL|permission bits|2<reply|root' "$manual"; then
  fail "vostrel.txt in $zip speaks of Linux: $(grep -n -E '/proc|/tmp|SIGKILL|permission bits|2<reply|root' "$manual")"
fi
echo "$zip: vostrel.txt is the Windows manual"
file "$unpacked/$top/vostrel.exe" | grep -q 'PE32 executable (console) Intel 80386.*stripped' ||
  fail "vostrel.exe in $zip is not a stripped 32-bit console program: $(file "$unpacked/$top/vostrel.exe")"
# The loader may move the program (ASLR) only where it has its relocations.
headers=$(i686-w64-mingw32-objdump -p -h "$unpacked/$top/vostrel.exe")
for flag in DYNAMIC_BASE NX_COMPAT; do
  grep -qw "$flag" <<<"$headers" || fail "vostrel.exe in $zip is not marked $flag"
done
grep -qE '^ *[0-9]+ \.reloc ' <<<"$headers" || fail "vostrel.exe in $zip has no .reloc section"
echo "$zip: vostrel.exe is marked DYNAMIC_BASE and NX_COMPAT and keeps its relocations"
# No link time in the header (the same sources, the same bytes).
grep -q -E '^Time/Date[[:space:]]+Thu Jan  1 00:00:00 1970$' <<<"$headers" ||
  fail "vostrel.exe in $zip has a link time: $(grep '^Time/Date' <<<"$headers")"
# The header names the oldest Windows the program runs on; every function
# it imports must be there. Those below came with Vista (6.0).
pe_version() {  # Major... Minor... field names; prints major*100+minor
  local major minor
  major=$(awk -v f="$1" '$1 == f {print $2}' <<<"$headers")
  minor=$(awk -v f="$2" '$1 == f {print $2}' <<<"$headers")
  [[ $major =~ ^[0-9]+$ && $minor =~ ^[0-9]+$ ]] || fail "no $1/$2 in the header of vostrel.exe"
  echo $((major * 100 + minor))
}
subsystem=$(pe_version MajorSubsystemVersion MinorSubsystemVersion)
os=$(pe_version MajorOSystemVersion MinorOSystemVersion)
vista_imports=$(grep -o -w -E 'GetTickCount64|InitializeSRWLock|AcquireSRWLock(Exclusive|Shared)|InitializeConditionVariable|SleepConditionVariable(CS|SRW)|WakeAllConditionVariable|WakeConditionVariable|InitOnceExecuteOnce|GetFinalPathNameByHandle[AW]|SetFileInformationByHandle|GetFileInformationByHandleEx|CreateSymbolicLink[AW]' <<<"$headers" | sort -u | paste -s -d ' ' || true)
needed=400
[[ -z $vista_imports ]] || needed=600
((subsystem >= needed && os >= needed)) ||
  fail "vostrel.exe in $zip names Windows $((subsystem / 100)).$((subsystem % 100)) (system $((os / 100)).$((os % 100))) but imports ${vista_imports:-nothing newer}, which need $((needed / 100)).$((needed % 100))"
echo "$zip: vostrel.exe names Windows $((subsystem / 100)).$((subsystem % 100)), enough for what it imports${vista_imports:+ (Vista: $vista_imports)}"
# The manifest in its resource declares long paths.
grep -a -q '<ws2:longPathAware>true</ws2:longPathAware>' "$unpacked/$top/vostrel.exe" ||
  fail "the manifest of vostrel.exe in $zip does not declare longPathAware"
grep -a -q 'xmlns:ws2="http://schemas.microsoft.com/SMI/2016/WindowsSettings"' "$unpacked/$top/vostrel.exe" ||
  fail "the manifest of vostrel.exe in $zip names longPathAware outside its namespace"
echo "$zip: the manifest of vostrel.exe declares longPathAware"
same_again package-windows "$out/vostrel.exe" "$zip"
trap 'scripts/lib/wine-run --end "$root/$out/wineprefix"' EXIT
expands_sample "$root/scripts/lib/wine-run" "$root/$out/wineprefix" "$root/$unpacked/$top/vostrel.exe"
echo "$zip: vostrel.exe expands the sample under Wine"
