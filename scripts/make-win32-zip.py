#!/usr/bin/env python3
"""Makes the Windows download: Tindrel.exe and README.txt (Windows line
endings), the same bytes for the same inputs: fixed order, the given time
(SOURCE_DATE_EPOCH) for every entry, no owner or system details.

Usage: make-win32-zip.py OUT.zip Tindrel.exe README.txt VERSION EPOCH
"""
import sys
import time
import zipfile

out, exe, readme, version, epoch = sys.argv[1:6]
stamp = time.gmtime(max(int(epoch), 315532800))[:6]  # a zip cannot hold a time before 1980
with open(exe, "rb") as f:
    exe_bytes = f.read()
with open(readme, "rb") as f:
    text = f.read().decode("utf-8").replace("@VERSION@", version)
readme_bytes = text.replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-8")
with zipfile.ZipFile(out, "w") as archive:
    for name, data in (("Tindrel.exe", exe_bytes), ("README.txt", readme_bytes)):
        entry = zipfile.ZipInfo(name, stamp)
        entry.compress_type = zipfile.ZIP_DEFLATED
        entry.create_system = 0  # MS-DOS: no Unix permissions in the entry
        entry.external_attr = 0
        archive.writestr(entry, data, compresslevel=9)
