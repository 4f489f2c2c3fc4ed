#!/usr/bin/env bash
# Checks a Windows DLL's interface with objdump -p: it exports exactly plugMain and SetLogCallback
# (undecorated) and imports only Windows system DLLs. Exit 0 when both hold, 1 otherwise.
set -euo pipefail
dll=${1:?usage: check-dll-interface.sh FILE.dll}
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
dump=$("$objdump" -p "$dll")

# Export rows look like "	[   0] +base[   1]  0000 plugMain" under "[Ordinal/Name Pointer] Table".
exports=$(printf '%s\n' "$dump" | awk '
  /\[Ordinal\/Name Pointer\] Table/ { table = 1; next }
  table && /^[[:space:]]*\[/ { print $NF; next }
  table && NF == 0 { table = 0 }' | sort)
imports=$(printf '%s\n' "$dump" | awk '/^[[:space:]]*DLL Name:/ { print $3 }' | sort -u)

# Windows system DLLs the plugin may depend on; everything else would have to ship beside it.
system_dll='^(kernel32|user32|gdi32|opengl32|msvcrt|shell32|advapi32|ucrtbase|api-ms-win-[a-z0-9-]+)\.dll$'

status=0
expected=$(printf 'SetLogCallback\nplugMain\n' | sort)
if [ "$exports" != "$expected" ]; then
  echo "check-dll-interface: $dll exports [$(echo $exports)], expected exactly [plugMain SetLogCallback]" >&2
  status=1
fi
if [ -z "$imports" ]; then
  echo "check-dll-interface: $dll has no import table" >&2
  status=1
fi
for dll_name in $imports; do
  if ! printf '%s\n' "$dll_name" | tr '[:upper:]' '[:lower:]' | grep -Eq "$system_dll"; then
    echo "check-dll-interface: $dll imports $dll_name, which is not a Windows system DLL" >&2
    status=1
  fi
done
if [ $status -eq 0 ]; then
  echo "check-dll-interface: $dll exports [$(echo $exports)], imports [$(echo $imports)]"
fi
exit $status
