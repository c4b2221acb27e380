#!/usr/bin/env bash
# package-windows.sh - the Windows zip (vostrel.exe, the manual as plain
# text, README and LICENSE) in build/package-windows, by its preset.
exec cmake --workflow --preset package-windows
