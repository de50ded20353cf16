#!/usr/bin/env python3
"""Makes a download as a zip: the given files under the given names, the
same bytes for the same inputs: fixed order, the given time
(SOURCE_DATE_EPOCH) for every entry, no owner or system details. A name
ending in .txt is text for Windows users: its line endings become CRLF and
@VERSION@ in it the version.

Usage: make-zip.py OUT.zip VERSION EPOCH NAME=PATH...
"""
import sys
import time
import zipfile


def windows_text(data, version):
    text = data.decode("utf-8").replace("@VERSION@", version)
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-8")


out, version, epoch = sys.argv[1:4]
stamp = time.gmtime(max(int(epoch), 315532800))[:6]  # a zip cannot hold a time before 1980
with zipfile.ZipFile(out, "w") as archive:
    for argument in sys.argv[4:]:
        name, path = argument.split("=", 1)
        with open(path, "rb") as f:
            data = f.read()
        if name.endswith(".txt"):
            data = windows_text(data, version)
        entry = zipfile.ZipInfo(name, stamp)
        entry.compress_type = zipfile.ZIP_DEFLATED
        entry.create_system = 0  # MS-DOS: no Unix permissions in the entry
        entry.external_attr = 0
        archive.writestr(entry, data, compresslevel=9)
