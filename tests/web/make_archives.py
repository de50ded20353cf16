#!/usr/bin/env python3
"""Writes the archives and the folder that the web page's archive tests
choose into FOLDER, made with the command line tests' fixtures and
bsdtar, and prints their paths as JSON:

  zip     games.zip: eight projectors, deflated, in a folder of the zip
  iso     lessons.iso: ISO 9660 (bsdtar's, with Rock Ridge and Joliet
          names), movies named in capitals, LESSON1.SWF among them
  sevenZip  mixed.7z: a projector, a zip inside it, and a folder only
  bomb    bomb.zip: a game, then a member of zeros that says it unpacks
          past the bound of unpacking, then another game
  broken  broken.zip: a member whose deflated data break, then two games
  folder  games/: projectors and archives in subfolders, with names that
          sort differently by UTF-8 bytes and by UTF-16 units

Usage: make_archives.py FOLDER
"""
import json
import os
import subprocess
import sys
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import fixtures  # noqa: E402

folder = os.path.abspath(sys.argv[1])
os.makedirs(folder, exist_ok=True)
host = fixtures.small_pe_host()


def game(n):
    """A projector whose own movie its trailer names, each one different."""
    return fixtures.projector(host, [fixtures.movie(9, frames=1 + n),
                                     fixtures.movie(10, compressed=True, padding=500 + 37 * n)])[0]


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def bsdtar(archive, options, root, names):
    subprocess.run(["bsdtar", "-cf", archive, *options, "-C", root, *names], check=True)


made = {}

# Eight games in a deflated zip, as a user zips a folder of them.
tree = os.path.join(folder, "zip-tree")
for n in range(8):
    write(os.path.join(tree, "games", f"game{n}.exe"), game(n))
made["zip"] = os.path.join(folder, "games.zip")
bsdtar(made["zip"], ["--format", "zip", "--options", "zip:compression=deflate"], tree, ["games"])

# A disc of lessons: their names in capitals, as such discs have them.
tree = os.path.join(folder, "iso-tree")
write(os.path.join(tree, "LESSON1.SWF"), fixtures.movie(8, compressed=True, padding=2000))
write(os.path.join(tree, "LESSONS", "LESSON2.SWF"), fixtures.movie(7, frames=4))
write(os.path.join(tree, "SETUP.EXE"), game(8))
made["iso"] = os.path.join(folder, "lessons.iso")
bsdtar(made["iso"], ["--format", "iso9660"], tree, ["LESSON1.SWF", "LESSONS", "SETUP.EXE"])

# A 7z of a projector, a zip inside it (read too), and an empty folder.
tree = os.path.join(folder, "7z-tree")
write(os.path.join(tree, "play.exe"), game(9))
with zipfile.ZipFile(os.path.join(tree, "inner.zip"), "w", zipfile.ZIP_DEFLATED) as inner:
    inner.writestr("deep/game.exe", game(10))
    inner.writestr("deep/game.bin", game(11))  # the same stem: a folder of its whole name
os.makedirs(os.path.join(tree, "nothing"), exist_ok=True)
made["sevenZip"] = os.path.join(folder, "mixed.7z")
bsdtar(made["sevenZip"], ["--format", "7zip"], tree, ["play.exe", "inner.zip", "nothing"])

# 1.25 GiB of zeros deflate to about 1.3 MB: more than the bound of
# unpacking of a file that small (64 times its size and 1 GiB) has left.
made["bomb"] = os.path.join(folder, "bomb.zip")
with zipfile.ZipFile(made["bomb"], "w", zipfile.ZIP_DEFLATED) as bomb:
    bomb.writestr("1-game.exe", game(12))
    info = zipfile.ZipInfo("2-zeros.bin")
    info.compress_type = zipfile.ZIP_DEFLATED
    with bomb.open(info, "w", force_zip64=True) as zeros:
        chunk = bytes(64 << 20)
        for _ in range(20):
            zeros.write(chunk)
    bomb.writestr("3-game.exe", game(13))

# A zip whose first member's deflated data break just after its header,
# its central directory whole: the members after it are read all the same.
made["broken"] = os.path.join(folder, "broken.zip")
with zipfile.ZipFile(made["broken"], "w", zipfile.ZIP_DEFLATED) as broken:
    broken.writestr("1-broken.exe", game(21))
    broken.writestr("2-game.exe", game(22))
    broken.writestr("3-game.exe", game(23))
with open(made["broken"], "r+b") as f:
    f.seek(30 + len("1-broken.exe"))
    f.write(b"\xff" * 10)

# A folder as a user keeps games: files beside subfolders, an archive among
# them. "\uFB01" (EF AC 81 in UTF-8) sorts before "\U0001F3AE" (F0 9F 8E AE)
# by bytes, after it by UTF-16 units (FB01 against D83C).
tree = os.path.join(folder, "games")
write(os.path.join(tree, "a-c.exe"), game(14))
write(os.path.join(tree, "a.b"), game(15))
write(os.path.join(tree, "a", "b.exe"), game(16))
write(os.path.join(tree, "a0.exe"), game(17))
write(os.path.join(tree, "\uFB01le.exe"), game(18))
write(os.path.join(tree, "\U0001F3AE.exe"), game(19))
write(os.path.join(tree, "notes.txt"), b"no movie here\n" * 10)
os.makedirs(os.path.join(tree, "more"), exist_ok=True)
with zipfile.ZipFile(os.path.join(tree, "more", "packed.zip"), "w", zipfile.ZIP_DEFLATED) as packed:
    packed.writestr("inside.exe", game(20))
made["folder"] = tree

# Members with names Windows cannot hold, and one larger than the page's
# 16 MiB reads of its kept bytes, with movies across their ends.
MiB = 1 << 20
large = bytearray(18 * MiB + 12345)
for offset, movie in [(16 * MiB - 100000, fixtures.movie(10, frames=2, padding=300000)),
                      (17 * MiB + 400000, fixtures.movie(9, compressed=True, frames=2, padding=300000))]:
    large[offset:offset + len(movie)] = movie
made["odd"] = os.path.join(folder, "odd.zip")
with zipfile.ZipFile(made["odd"], "w", zipfile.ZIP_DEFLATED) as odd:
    odd.writestr("CON.exe", game(21))
    odd.writestr("Disc 1:/game?.exe", game(22))
    odd.writestr("large.img", bytes(large))

json.dump(made, sys.stdout)
