#!/usr/bin/env python3
"""Writes the inputs of the web page's tests into FOLDER, made with the
command line tests' fixtures, and prints what it wrote as JSON: for each
group of files chosen together, the highest version to scan them at and
their paths. Beside them, two folders to choose whole, each with a game
(game.exe, a projector) whose movie names the files it loads:
FOLDER/loads, where level2.swf and data/config.xml lie beside it, and
FOLDER/levels, where of level2.swf and level3.swf only the first does.

Usage: make_inputs.py FOLDER
"""
import gzip
import json
import os
import random
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import director_files  # noqa: E402
import fixtures  # noqa: E402
import test_cli_loads  # noqa: E402
import test_cli_caches  # noqa: E402

folder = os.path.abspath(sys.argv[1])
os.makedirs(folder, exist_ok=True)
real = fixtures.real_movies(os.path.join(HERE, "..", "..", "build", "real-movies"))
host = fixtures.small_pe_host()
trailer = b"what follows the movie in the projector" * 10


def read(path):
    with open(path, "rb") as f:
        return f.read()


def stored_as(swf, signature):
    """A real movie stored the given way; "ZWS" needs version 13 or later."""
    movie = fixtures.recompressed(swf, signature)
    return fixtures.with_version(movie, max(movie[3], 13)) if signature == b"ZWS" else movie


def with_file_length(swf, extra):
    """An "FWS" movie whose FileLength says `extra` bytes more than it holds."""
    return swf[:4] + struct.pack("<I", len(swf) + extra) + swf[8:]


def with_projector_trailer(player, movie):
    """A projector: its player, its own movie, and the trailer naming it."""
    return player + movie + b"\x56\x34\x12\xFA" + struct.pack("<I", len(movie))


moxie = real["Moxie.swf"]
soundmanager = real["soundmanager2.swf"]
moxie_fws = stored_as(moxie, b"FWS")
cws = fixtures.movie(10, compressed=True, padding=3000)
player = host + fixtures.movie(9) + fixtures.movie(10, compressed=True, padding=500)


def spread(size, placed):
    """size bytes of zeros with each (offset, bytes) of placed written in,
    cut where the size ends."""
    data = bytearray(size)
    for offset, part in placed:
        data[offset:offset + len(part)] = part[:size - offset]
    return bytes(data)




# An AIR descriptor as Adobe writes it, naming a renamed movie; the one it
# names is the smaller, so that the usual rule would choose the decoy.
DESCRIPTOR = (b'<?xml version="1.0" encoding="utf-8"?>\n<application xmlns="http://ns.adobe.com/air/application/50.0">\n'
              b"  <initialWindow>\n    <content>\n      game.bin\n    </content>\n  </initialWindow>\n</application>\n")
air_game, air_decoy = sorted(real.values(), key=len)[:2]

MiB = 1 << 20
big_fws = fixtures.movie(10, frames=2, padding=300000)
big_cws = fixtures.movie(9, compressed=True, frames=2, padding=300000)
default_group = {
    "real-FWS.exe": host + b"".join(stored_as(swf, b"FWS") for swf in real.values()),
    "real-CWS.exe": host + b"".join(stored_as(swf, b"CWS") for swf in real.values()),
    "real-ZWS.exe": host + b"".join(stored_as(swf, b"ZWS") for swf in real.values()),
    # Cut by the end of the file two thirds into its tags.
    "cut.exe": host + moxie_fws[:len(moxie_fws) * 2 // 3],
    # The first deflate block's type changed: a movie that is not one.
    "damaged.exe": host + cws[:10] + bytes([cws[10] ^ 0x06]) + cws[11:] + trailer,
    # A byte of padding past its tags, as Flash Player allowed.
    "playable.exe": host + with_file_length(fixtures.movie(9, frames=3), 1) + trailer,
    "game.exe": with_projector_trailer(player, fixtures.movie(11, compressed=True, padding=3000)),
    # Linux projectors: the movie after the player's ELF file, where its
    # section header table ends; the i386 player holds a larger movie.
    "game-x86-64": fixtures.linux_projector(read("/bin/true"), fixtures.movie(11, compressed=True, padding=3000))[0],
    "game-i386": fixtures.linux_projector(
        fixtures.elf32_player(fixtures.movie(9) + fixtures.movie(10, padding=9000)), fixtures.movie(11, padding=3000))[0],
    "setup.exe": host + b"\xEF\xBE\xAD\xDENullsoftInst" + bytes(100),
    "empty.bin": b"",
    # Larger than the page's reads: movies across the ends of its 1 MiB and
    # 16 MiB slices, and one cut by a file end that no slice size divides.
    "large.img": spread(18 * MiB + 12345, [(16 * MiB - 100000, big_fws), (17 * MiB - 100000, big_cws),
                                           (17 * MiB + 400000, big_fws), (18 * MiB + 12345 - 5000, big_fws)]),
    # Past the slices the page reads ahead at its start: movies across the
    # ends of later slices, and one longer than a slice whose check reads
    # on past the slice after the one the scan is in.
    "larger.img": spread(50 * MiB + 777, [(15 * MiB + 500000, fixtures.movie(10, frames=2, padding=17 * MiB)),
                                          (33 * MiB, big_fws), (48 * MiB - 1000, big_cws)]),
    # No movie: the second pass reads it all again, and finds what it is
    # only past the slices read ahead at its start.
    "installer.img": spread(34 * MiB, [(33 * MiB, b"\xEF\xBE\xAD\xDENullsoftInst" + bytes(100))]),
    # Two files of one stem: each goes to a folder of its whole name. The
    # second's first movie is a ZWS of version 8, no start (ZWS begins at 13).
    "intro.exe": fixtures.projector(fixtures.wine_pe("notepad.exe"), [fixtures.movie(6), cws])[0],
    "intro.dat": host + fixtures.movie(8, lzma_compressed=True) + fixtures.movie(13, lzma_compressed=True),
    # Loaders that keep their game in a DefineBinaryData tag: in place in
    # an "FWS" one (the game has an offset in the file); decoded from a
    # "CWS" one, two deep through an "FWS" level (none has one); and from
    # a "ZWS" one, through a "CWS" level, with a movie after the loader.
    "loader-FWS.exe": host + fixtures.loader(real["soundmanager2.swf"], b"FWS", b"Game_swf", 76)[0] + trailer,
    "loader-CWS.exe": host + fixtures.loader(
        fixtures.loader(real["ZeroClipboard.swf"], b"FWS", b"Inner", 76, character=3)[0], b"CWS", b"level_one", 56)[0],
    "loader-ZWS.swf": fixtures.loader(
        fixtures.loader(moxie, b"CWS", b"Level", 76, character=3)[0], b"ZWS", b"", 76, character=9)[0] + moxie_fws,
    # 40 MB of zeros in a "CWS" loader of about 40 KB: its check spends most
    # of the file's bound of work, so its search is refused.
    "bomb.swf": fixtures.loader(b"\x00" * 40_000_000 + b"FWS", b"CWS", b"", 76)[0],
    # AIR packages: the movie the descriptor names is the main one, whatever
    # its name or size; an APK's descriptor comes after it; a descriptor
    # that is not XML leaves the usual rule, with a note.
    "app.air": fixtures.zipped([("mimetype", b"application/vnd.adobe.air-application-installer-package+zip"),
                       ("META-INF/AIR/application.xml", DESCRIPTOR), ("decoy.swf", air_decoy), ("game.bin", air_game)]),
    "game.apk": fixtures.zipped([("assets/game.bin", air_game), ("assets/decoy.swf", air_decoy),
                        ("assets/META-INF/AIR/application.xml", DESCRIPTOR)]),
    "broken.air": fixtures.zipped([("META-INF/AIR/application.xml", b"<application><initialWindow>"), ("game.bin", air_game),
                          ("decoy.swf", air_decoy)]),
    # AIR SDK 50's encrypted movie, after a real one: told, never checked,
    # left out of Save all but with damaged ones.
    "encrypted.exe": host + moxie_fws + fixtures.encrypted(air_game),
    # Flash cast members of Director files: in place in an uncompressed
    # movie, inflated from an Afterburner one (no offset in the file), and
    # both in a Windows Director projector, named by its own list.
    "intro.dir": director_files.director_file(soundmanager),
    "shockwave.dcr": b"\x00" * 37 + director_files.afterburner_file(soundmanager, b"game"),
    "director.exe": director_files.director_projector(host, [
        (b"C:\\games\\demo80.dir", lambda base: director_files.director_file(moxie, b"one", little=True, base=base)),
        (b"C:\\games\\cast.cct", lambda base: director_files.afterburner_file(soundmanager, b"two", b"FGDC"))]),
    # Chromium's simple cache entries of a real movie: plain, and gzip- and
    # br-encoded (decoded: no offset in the file).
    "0eb7a062ca03b1ec_0": test_cli_caches.simple_entry(b"1/0/_dk_http://example.com http://example.com http://example.com/game.swf", soundmanager),
    "1111111111111111_0": test_cli_caches.simple_entry(
        b"0/http://example.com/old/gz.swf", gzip.compress(soundmanager),
        test_cli_caches.SWF_HEADERS + b"content-encoding:gzip\0\0", wide=False),
    "2222222222222222_0": test_cli_caches.simple_entry(
        b"1/0/https://cdn.example:8443/br/game.swf?v=3", test_cli_caches.brotli(soundmanager),
        test_cli_caches.SWF_HEADERS + b"content-encoding:br\0\0"),
}
# Chance starts: real code and random bytes, at every version, with two real
# movies among them.
chance = fixtures.wine_pe("kernel32.dll") + moxie + random.Random(9).randbytes(512 << 10)
chance += stored_as(real["soundmanager2.swf"], b"ZWS") + host[:4096]
every_version_group = {
    "chance.img": chance,
    "v255.exe": host + fixtures.movie(255, lzma_compressed=True, frames=2) + fixtures.movie(255, padding=700),
}

# The folders of games and what they load; no group chooses them.
game = test_cli_loads.as2_movie(real, [b"level2.swf", b"data/config.xml"])
levels = test_cli_loads.as2_movie(real, [b"level2.swf", b"level3.swf"])
folders = {
    "loads": {"game.exe": with_projector_trailer(host, game), "level2.swf": stored_as(real["Moxie.swf"], b"CWS"),
              "data/config.xml": b"<config/>"},
    "levels": {"game.exe": with_projector_trailer(host, levels), "level2.swf": b"level two"},
}
for name, files in folders.items():
    for relative, data in files.items():
        path = os.path.join(folder, name, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

groups = []
for max_version, files in ((60, default_group), (255, every_version_group)):
    paths = []
    for name, data in files.items():
        paths.append(os.path.join(folder, name))
        with open(paths[-1], "wb") as f:
            f.write(data)
    groups.append({"maxVersion": max_version, "paths": paths})
json.dump(groups, sys.stdout)
