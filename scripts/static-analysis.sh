#!/usr/bin/env bash
# static-analysis.sh - a check of the layers' include directions, of
# doc/design.md against the tree (scripts/lib/design-check.py) and of the
# layout (clang-format), then
# clang-tidy (checks in .clang-tidy) and cppcheck over every source under
# src/, from the compile commands of a configured build in build/analysis.
# The Windows sources (of src/platform/ and src/base/) are analysed too, from
# a cross build's commands, when the MinGW cross compiler is installed. Exits
# 1 when the check or either tool reports anything, 2 when a tool is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/common.sh
vostrel_arguments "$0" scripts/static-analysis.sh 0 0 "$@"
jobs=$(vostrel_jobs)
cross=i686-w64-mingw32-g++-posix

# The layers' include directions. src/base/ lies below the other three and
# includes none of them; the engine (src/decoder/) includes nothing of the
# command line or the platform layer, the platform layer (src/platform/)
# nothing of the command line or the engine, and the command line
# (src/frontend/) nothing of the platform layer but platform.h. Above the
# platform layer no file includes a system header of Windows or POSIX, nor
# does platform.h bring one up: the engine and the command line, the base
# layer's headers and platform.h take the C++ library's headers alone (and
# the compiler's intrinsics and sanitizer interface). Every quoted include names a file of one of
# the four folders.
echo "== include directions"
include='^[^:]*:[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*'
included() { grep -nHE '^[[:space:]]*#[[:space:]]*include' "$@" || true; }
wrong=$( { included src/base/* | grep -E "${include}[<\"](decoder|frontend|platform)/"
           included src/decoder/* | grep -E "${include}[<\"](frontend|platform)/"
           included src/platform/* | grep -E "${include}[<\"](frontend|decoder)/"
           included src/frontend/* | grep -E "${include}[<\"]platform/" |
             grep -vE "$include\"platform/platform\.h\""
           included src/decoder/* src/frontend/* src/base/*.h src/platform/platform.h | grep -E "$include<" |
             grep -vE "$include<([a-z_]+|[a-z0-9]*intrin\.h|sanitizer/[a-z_]+\.h)>"
           included src/*/* | grep -E "$include\"" |
             grep -vE "$include\"(base|decoder|frontend|platform)/"; } || true)
if [ -n "$wrong" ]; then
  printf '%s\n' "$wrong"
  echo "== an include against the layers (src/base -> nothing above it; src/decoder -> frontend or platform;"
  echo "   src/platform -> frontend or decoder; src/frontend -> platform/ but platform.h;"
  echo "   a system header in src/decoder, src/frontend, a header of src/base or platform.h)"
  exit 1
fi

# doc/design.md, where a script can hold it to the tree: the files of src/,
# the tests' and scripts' lists, the headers the include check lets
# through, the workers' limits.
echo "== doc/design.md"
python3 scripts/lib/design-check.py || {
  echo "== doc/design.md differs from the tree (above)"
  exit 1
}

# Every C++ file is laid out as .clang-format says.
command -v clang-format >/dev/null || { echo "static-analysis: clang-format is not installed" >&2; exit 2; }
echo "== clang-format"
unformatted=$(git ls-files '*.cpp' '*.h' '*.inc' | xargs clang-format --dry-run 2>&1 |
              sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning:.*/\1/p' | sort -u)
if [ -n "$unformatted" ]; then
  printf '%s\n' "$unformatted"
  echo "== not as .clang-format lays it out (clang-format -i FILE mends it)"
  exit 1
fi

for tool in clang-tidy cppcheck cmake; do
  command -v "$tool" >/dev/null || { echo "static-analysis: $tool is not installed" >&2; exit 2; }
done

# Compile commands only; nothing is built.
cmake -S . -B build/analysis -DCMAKE_BUILD_TYPE=Release -DVOSTREL_BUILD_TESTS=OFF \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
windows=
if command -v "$cross" >/dev/null; then
  # Includes inline rather than in response files, which the tools do not read.
  cmake --no-warn-unused-cli -S . -B build/analysis-windows -DCMAKE_BUILD_TYPE=Release -DVOSTREL_BUILD_TESTS=OFF \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake \
    -DCMAKE_CXX_USE_RESPONSE_FILE_FOR_INCLUDES=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
  windows=$(ls src/platform/*_windows.cpp src/base/*_windows.cpp)
else
  echo "== $cross not installed: src/platform/*_windows.cpp and src/base/*_windows.cpp are not analysed"
fi

sources=$(python3 -c '
import json, os, sys
for e in json.load(open("build/analysis/compile_commands.json")):
    f = os.path.relpath(e["file"])
    if f.startswith("src/"):
        print(f)
')

failed=0
log=build/analysis/findings.txt
: >"$log"

echo "== clang-tidy"
# shellcheck disable=SC2086
printf '%s\n' $sources | xargs -P "$jobs" -n 1 clang-tidy -p build/analysis --quiet \
  >>"$log" 2>/dev/null || failed=1
if [ -n "$windows" ]; then
  # clang takes the cross compiler's own header directories, as it has no
  # MinGW C++ library of its own.
  args=(--extra-arg-before=--target=i686-w64-mingw32 --extra-arg-before=-nostdinc)
  while read -r dir; do
    args+=("--extra-arg-before=-isystem$dir")
  done < <("$cross" -E -x c++ -std=c++17 -v - </dev/null 2>&1 |
           sed -n '/#include <...> search starts here/,/End of search list/p' | sed -n 's/^ //p')
  # shellcheck disable=SC2086  # one argument per Windows source
  clang-tidy -p build/analysis-windows --quiet "${args[@]}" $windows >>"$log" 2>/dev/null || failed=1
fi

echo "== cppcheck"
cppcheck_args=(--enable=warning,style,performance,portability --std=c++17 --inline-suppr
               --quiet --error-exitcode=1 -j "$jobs"
               --template='{file}:{line}:{column}: {severity}: {message} [{id}]')
cppcheck "${cppcheck_args[@]}" --project=build/analysis/compile_commands.json \
  --file-filter='src/*' 2>>"$log" || failed=1
if [ -n "$windows" ]; then
  cppcheck "${cppcheck_args[@]}" --platform=win32A -D_WIN32 \
    --project=build/analysis-windows/compile_commands.json --file-filter='src/platform/*_windows.cpp' \
    --file-filter='src/base/*_windows.cpp' \
    2>>"$log" || failed=1
fi

if [ "$failed" -ne 0 ] || [ -s "$log" ]; then
  grep -E ': (warning|error|style|performance|portability|information):' "$log" | sort -u || cat "$log"
  echo "== static analysis found problems (full output in $log)"
  exit 1
fi
echo "== static analysis clean"
