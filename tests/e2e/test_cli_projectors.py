"""Linux projectors against the real tindrel binary: a real ELF player (this
machine's /bin/true for x86-64; for i386 an ELF executable made here, and
Wine's i386 loader where it is installed) with the game's movie after it as
the public projector builder writes it, and which movie is then the main one.

Usage: test_cli_projectors.py --tindrel PATH [unittest arguments]
"""
import json
import os
import shutil
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixtures  # noqa: E402

TINDREL = None  # set by the arguments
WINE_I386_LOADER = "/usr/lib/wine/wine"


def read(path):
    with open(path, "rb") as f:
        return f.read()


def made_i386_player():
    """An i386 player carrying SWF data of its own, one movie larger than
    the game, as real players do: the largest complete movie is not the game."""
    return fixtures.elf32_player(fixtures.movie(9) + fixtures.movie(10, padding=9000))


def players():
    """The ELF players to build projectors from, by name."""
    found = {"x86-64 /bin/true": read("/bin/true"), "i386, made here": made_i386_player()}
    if os.path.exists(WINE_I386_LOADER):
        found["i386 Wine loader"] = read(WINE_I386_LOADER)
    return found


class ProjectorCase(fixtures.ScratchCase):
    prefix = "tindrel-projectors-"

    def report_of(self, *args):
        result = self.run_tindrel("--json", *args)
        self.assertEqual((0, b""), (result.returncode, result.stderr), args)
        return json.loads(result.stdout)["files"][0]


class LinuxProjector(ProjectorCase):
    def test_header_names_the_main_movie(self):
        game = fixtures.movie(11, compressed=True, padding=3000)
        for name, player in players().items():
            for movie in (game, fixtures.recompressed(game, b"FWS")):
                with self.subTest((name, movie[:3])):
                    data, offset = fixtures.linux_projector(player, movie)
                    self.write("game", data)
                    for options in ([], ["--no-check"]):
                        shutil.rmtree(self.path("out"), True)
                        report = self.report_of("-o", "out", *options, "game")
                        mains = [m for m in report["movies"] if m["main"]]
                        self.assertEqual(1, len(mains), options)
                        main = mains[0]
                        self.assertEqual((main["number"], "header"), (report["main"], report["main_by"]), options)
                        # Exact even for "CWS" without the check: the header says how long it is.
                        self.assertEqual((offset, len(movie)), (main["offset"], main["length"]), options)
                        self.assertEqual(movie, read(self.path(main["output"])), options)
                    shutil.rmtree(self.path("out"))
                    lines = self.run_tindrel("-n", "game").stdout.decode().splitlines()
                    self.assertIn("%d ofs=%x ver=11 complete 550x400 24fps 1f main" % (main["number"], offset), lines)
                    result = self.run_tindrel("--main", "game")
                    self.assertEqual((0, b""), (result.returncode, result.stderr))
                    self.assertEqual(["game", "game.swf"], sorted(os.listdir(self.folder)))
                    self.assertEqual(movie, read(self.path("game.swf")))
                    os.remove(self.path("game.swf"))

    def test_what_no_header_names(self):
        movie = fixtures.movie(11, padding=3000)
        player = made_i386_player()
        largest = 52 + len(fixtures.movie(9))  # the player's own large movie
        projector, offset = fixtures.linux_projector(player, movie)
        big_endian = bytearray(projector)
        big_endian[5] = 2
        true = read("/bin/true")
        cases = {
            "a byte after the movie": (projector + b"x", "size", largest),
            "a wrong marker": (projector[:offset - 1] + b"\xFB" + projector[offset:], "size", largest),
            "big-endian": (bytes(big_endian), "size", largest),
            "the x86-64 form after an i386 player":
                (player + struct.pack("<Q", len(movie)) + b"\x56\x34\x12\xFA\xFF\xFF\xFF\xFF" + movie, "size", largest),
            # The 64-bit trailer no known projector writes, kept for files made by its rule.
            "the 64-bit trailer after /bin/true":
                (true + movie + b"\x56\x34\x12\xFA\xFF\xFF\xFF\xFF" + struct.pack("<Q", len(movie)), "trailer", len(true)),
        }
        for name, (data, by, main_offset) in cases.items():
            with self.subTest(name):
                shutil.rmtree(self.path("out"), True)
                self.write("game", data)
                report = self.report_of("--main", "-o", "out", "game")
                self.assertEqual(by, report["main_by"])
                main = report["movies"][report["main"] - 1]
                self.assertEqual(main_offset, main["offset"])
                self.assertEqual(data[main_offset:main_offset + main["length"]], read(self.path("out/game.swf")))


if __name__ == "__main__":
    fixtures.run_tests_of_tindrel(sys.modules[__name__])
