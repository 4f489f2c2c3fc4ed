#!/usr/bin/python3
"""Prints a Windows DLL's version resource, one KEY=VALUE a line: the fixed file and product versions
(FixedFileVersion, FixedProductVersion as a.b.c.d) and every string of its StringFileInfo (ProductName,
FileDescription, FileVersion, LegalCopyright, ...). Exits 1 when the DLL has no version resource."""
import sys

import pefile


def version_of(ms, ls):
    return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"


def main(path):
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
    if not fixed:
        print(f"{path}: no version resource", file=sys.stderr)
        return 1
    print("FixedFileVersion=" + version_of(fixed[0].FileVersionMS, fixed[0].FileVersionLS))
    print("FixedProductVersion=" + version_of(fixed[0].ProductVersionMS, fixed[0].ProductVersionLS))
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                for key, value in sorted(table.entries.items()):
                    print(f"{key.decode()}={value.decode()}")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: dll-version.py FILE.dll")
    sys.exit(main(sys.argv[1]))
