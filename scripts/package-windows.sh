#!/usr/bin/env bash
# package-windows.sh - the Windows zip (vostrel.exe, the manual as plain
# text, a README for Windows users and LICENSE) in build/package-windows, by
# its preset. Its entries are dated SOURCE_DATE_EPOCH, by default the commit
# time of HEAD, so that two runs on one commit give the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/common.sh
vostrel_arguments "$0" scripts/package-windows.sh 0 0 "$@"
if [[ -z ${SOURCE_DATE_EPOCH:-} ]] && epoch=$(git log -1 --format=%ct 2>/dev/null); then
  export SOURCE_DATE_EPOCH=$epoch
fi
# The packages keep the modes of the folders the installation makes, and
# those follow the umask (with CMake 3.25.1,
# CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS changed neither those of
# cmake --install nor those of CPack's staging).
umask 022
exec cmake --workflow --preset package-windows
