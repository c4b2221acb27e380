#!/usr/bin/env bash
# package-windows.sh - the Windows zip (vostrel.exe, the manual as plain
# text, a README for Windows users and LICENSE) in build/package-windows, by
# its preset. Its entries are dated SOURCE_DATE_EPOCH, by default the commit
# time of HEAD (packaging/reproducible.cmake), and its folders have the same
# modes whatever the umask (packaging/staged-modes.cmake), so that two runs
# on one commit give the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/common.sh
vostrel_arguments "$0" scripts/package-windows.sh 0 0 "$@"
exec cmake --workflow --preset package-windows
