"""Movies inside movies against the real tindrel binary: a real movie kept
in a loader's DefineBinaryData tag, the loader stored as "FWS", "CWS" and
"ZWS", two levels deep, named by SymbolClass or ExportAssets, and the
bounds that hold inside.

Usage: test_cli_inner.py --tindrel PATH [unittest arguments]
"""
import hashlib
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixtures  # noqa: E402

TINDREL = None  # set by the arguments
REAL_MOVIES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "real-movies")


def movies_of(report):
    return {m["id"]: m for m in report["files"][0]["movies"]}


class InnerMovieCase(fixtures.ScratchCase):
    def setUp(self):
        super().setUp()
        self.real = fixtures.real_movies(REAL_MOVIES)

    def json_run(self, *args):
        run = self.run_tindrel("--json", *args)
        return run, json.loads(run.stdout)

    def test_a_movie_in_a_loader_is_found_named_and_written_exactly(self):
        inner = self.real["soundmanager2.swf"]
        for signature in (b"FWS", b"CWS", b"ZWS"):
            for name_tag, name in ((76, b"Game_swf"), (56, b"level_one")):
                with self.subTest(signature=signature, name_tag=name_tag):
                    outer, at = fixtures.loader(inner, signature, name, name_tag)
                    host = b"MZ" + b"\x00" * 300
                    folder = "%s-%d" % (signature.decode(), name_tag)
                    self.write(folder + "/game.exe", host + outer)
                    run, report = self.json_run(folder + "/game.exe")
                    self.assertEqual(run.returncode, 0, run.stderr)
                    found = movies_of(report)
                    self.assertEqual(sorted(found), ["1", "1.1"])  # the inner start is not told twice
                    loader_movie, game = found["1"], found["1.1"]
                    self.assertEqual(loader_movie["holds"], ["1.1"])
                    self.assertEqual((game["inside"], game["inner_offset"], game["name"]),
                                     ("1", at, name.decode()))
                    self.assertEqual(game["offset"], len(host) + at if signature == b"FWS" else None)
                    self.assertEqual((game["state"], game["sha256"]),
                                     ("complete", hashlib.sha256(inner).hexdigest()))
                    self.assertEqual(game["output"], os.path.join(folder, "00000001.1.swf"))
                    self.assertEqual(self.read(game["output"]), inner)
                    self.assertEqual(self.read(folder + "/00000001.swf"), outer)
                    self.assertEqual(report["files"][0]["found"], 2)

    def test_two_levels_deep(self):
        game = self.real["ZeroClipboard.swf"]
        level, _ = fixtures.loader(game, b"ZWS", b"Inner", 76, character=3)
        outer, at = fixtures.loader(level, b"CWS", b"Level", 56, character=9)
        self.write("loader.swf", outer + self.real["Moxie.swf"])
        run, report = self.json_run("loader.swf")
        self.assertEqual(run.returncode, 0, run.stderr)
        found = movies_of(report)
        self.assertEqual(sorted(found), ["1", "1.1", "1.1.1", "2"])
        self.assertEqual((found["1.1"]["inside"], found["1.1"]["inner_offset"], found["1.1"]["name"]),
                         ("1", at, "Level"))
        self.assertEqual((found["1.1.1"]["inside"], found["1.1.1"]["name"]), ("1.1", "Inner"))
        self.assertEqual(self.read("00000001.1.1.swf"), game)
        self.assertEqual(self.read("00000001.1.swf"), level)
        self.assertEqual(self.read("00000002.swf"), self.real["Moxie.swf"])
        text = self.run_tindrel("-n", "loader.swf").stdout.decode()
        self.assertIn('1.1.1 in 1.1 at=', text)
        self.assertIn('"Inner"', text)
        self.assertIn("found 4 SWF files", text)

    def test_the_bounds_of_a_file_hold_inside(self):
        # 40 MB of zeros and a signature in a compressed loader of about 40 KB: its check
        # takes most of the file's bound of work, so its search is refused.
        padding, _ = fixtures.loader(b"\x00" * 40_000_000 + b"FWS", b"CWS", b"", 76)
        self.write("bomb.swf", padding)
        run, report = self.json_run("-n", "bomb.swf")
        self.assertEqual(run.returncode, 1)
        self.assertEqual(movies_of(report)["1"]["state"], "complete")
        self.assertEqual(movies_of(report)["1"]["holds"], [])
        lines = run.stderr.decode().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("bound of work", lines[0])
        # The output bound counts inner movies' files too.
        inner = self.real["soundmanager2.swf"]
        outer, _ = fixtures.loader(inner, b"CWS")
        self.write("small/loader.swf", outer)
        run = self.run_tindrel("--max-output=%d" % (len(outer) + 100), "small/loader.swf")
        self.assertEqual(run.returncode, 1)
        self.assertEqual(os.listdir(self.path("small")).count("00000001.1.swf"), 0)
        self.assertIn("--max-output", run.stderr.decode())


if __name__ == "__main__":
    fixtures.run_tests_of_tindrel(sys.modules[__name__])
