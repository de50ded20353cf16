#!/usr/bin/env python3
"""Makes the Windows download: Tindrel.exe, README.txt and LICENSE.txt
(both with Windows line endings), the same bytes for the same inputs: fixed
order, the given time (SOURCE_DATE_EPOCH) for every entry, no owner or
system details.

Usage: make-win32-zip.py OUT.zip Tindrel.exe README.txt LICENSE VERSION EPOCH
"""
import sys
import time
import zipfile


def read_text(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8")


def windows_text(text):
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-8")


out, exe, readme, licence, version, epoch = sys.argv[1:7]
stamp = time.gmtime(max(int(epoch), 315532800))[:6]  # a zip cannot hold a time before 1980
with open(exe, "rb") as f:
    exe_bytes = f.read()
entries = (("Tindrel.exe", exe_bytes), ("README.txt", windows_text(read_text(readme).replace("@VERSION@", version))),
           ("LICENSE.txt", windows_text(read_text(licence))))
with zipfile.ZipFile(out, "w") as archive:
    for name, data in entries:
        entry = zipfile.ZipInfo(name, stamp)
        entry.compress_type = zipfile.ZIP_DEFLATED
        entry.create_system = 0  # MS-DOS: no Unix permissions in the entry
        entry.external_attr = 0
        archive.writestr(entry, data, compresslevel=9)
