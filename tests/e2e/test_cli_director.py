"""Flash movies in Director files against the real tindrel binary: an
uncompressed movie (big- and little-endian, in place or inside a larger
file), an Afterburner movie and cast, and a Windows Director projector with
its APPL archive, each holding a real movie as a Flash cast member; and
hostile tables that must neither crash nor invent a movie.

Usage: test_cli_director.py --tindrel PATH [unittest arguments]
"""
import hashlib
import json
import os
import random
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import director_files  # noqa: E402
import fixtures  # noqa: E402

TINDREL = None  # set by the arguments
REAL_MOVIES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "real-movies")


class DirectorCase(fixtures.ScratchCase):
    def setUp(self):
        super().setUp()
        self.real = fixtures.real_movies(REAL_MOVIES)["soundmanager2.swf"]

    def report(self, *args):
        run = self.run_tindrel("--json", *args)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stderr, b"")
        return json.loads(run.stdout)["files"][0]

    def test_each_form_gives_its_member_s_movie_once_exactly(self):
        movie = self.real
        made = director_files.director_file
        cases = {
            "big-endian.dir": made(movie),
            "little-endian.dxr": made(movie, little=True),
            "cast.cst": made(movie, codec=b"MC95"),
            "twelve-bytes-before.dir": made(movie, prefix=b"\x07" * 12),
            "inside-absolute.img": b"\x00" * 0x1000 + made(movie, little=True, base=0x1000),
            "inside-relative.img": b"\x00" * 0x1000 + made(movie),
            "afterburner.dcr": b"\x00" * 37 + director_files.afterburner_file(movie, b"game"),
            "afterburner-cast.cct": director_files.afterburner_file(movie, b"game", codec=b"FGDC"),
        }
        for name, data in cases.items():
            with self.subTest(name):
                name = name.split(".")[0] + "/" + name  # each in a folder of its own
                self.write(name, data)
                report = self.report(name)
                self.assertEqual(len(report["movies"]), 1, report["movies"])
                found = report["movies"][0]
                member = found["director"]
                self.assertEqual((member["member"], member["member_name"], found["name"]),
                                 (1, "game" if "afterburner" in name else "intro",
                                  "game" if "afterburner" in name else "intro"))
                self.assertEqual((found["state"], found["sha256"]), ("complete", hashlib.sha256(movie).hexdigest()))
                container = data.find(b"RIFX") if b"RIFX" in data else data.find(b"XFIR")
                self.assertEqual(member["container_offset"], container)
                if "afterburner" in name:
                    self.assertIsNone(found["offset"])  # its bytes lie inflated only
                    self.assertEqual(member["codec"], "FGDC" if name.endswith(".cct") else "FGDM")
                    self.assertEqual(data[member["compressed_offset"]:][:2], b"\x78\x9c")  # its zlib stream
                else:
                    self.assertEqual(data[found["offset"]:found["offset"] + len(movie)], movie)
                    self.assertIsNone(member["compressed_offset"])
                self.assertEqual(self.read(found["output"]), movie)
                self.assertEqual(report["notes"], [])  # a Director file with members needs no note

    def test_a_vector_shape_member_is_no_flash_member(self):
        self.write("shape.dir", director_files.director_file(self.real, symbol=b"vectorShape"))
        report = self.report("-n", "shape.dir")
        self.assertEqual([m["director"] for m in report["movies"]], [None])  # found by the scan alone

    def test_a_projector_names_its_files_by_its_own_list(self):
        movie = self.real
        files = [(b"C:\\games\\demo80.dir", lambda base: director_files.director_file(movie, b"one", little=True,
                                                                                     base=base)),
                 (b"C:\\games\\cast.cct", lambda base: director_files.afterburner_file(movie, b"two", b"FGDC"))]
        self.write("game.exe", director_files.director_projector(fixtures.small_pe_host(), files))
        report = self.report("game.exe")
        found = {m["director"]["member_name"]: m for m in report["movies"]}
        self.assertEqual(sorted(found), ["one", "two"])
        self.assertEqual((found["one"]["director"]["file_name"], found["one"]["director"]["codec"]),
                         ("demo80.dir", "MV93"))
        self.assertEqual((found["two"]["director"]["file_name"], found["two"]["director"]["codec"]),
                         ("cast.cct", "FGDC"))
        for movie_found in found.values():
            self.assertEqual(self.read(movie_found["output"]), movie)
        text = self.run_tindrel("-n", "game.exe").stdout.decode()
        self.assertRegex(text, r'member 1 of MV93 at ofs=[0-9a-f]+ \(demo80.dir\) "one"')
        # Without the check, as Tindrel.exe: the scan's starts alone.
        report = self.report("-n", "--no-check", "game.exe")
        self.assertTrue(all(m["director"] is None for m in report["movies"]))

    def test_a_member_whose_stream_ends_before_its_movie_is_a_note(self):
        movie = self.real
        cases = {
            "its stream holds the movie's first half": (zlib.compress(movie[:len(movie) // 2]),
                                                        "its zlib stream ends before its movie"),
            "its stream is cut": (zlib.compress(movie)[:len(movie) // 4], "its stored bytes end before its movie"),
        }
        for what, (packed, reason) in cases.items():
            with self.subTest(what):
                data = b"\x00" * 37 + director_files.afterburner_file(movie, b"game", packed_movie=packed)
                self.write("cut.dcr", data)
                run = self.run_tindrel("--json", "-n", "cut.dcr")
                self.assertEqual((run.returncode, run.stderr), (0, b""))
                report = json.loads(run.stdout)["files"][0]
                self.assertEqual(report["movies"], [])
                self.assertIsNone(report["error"])
                self.assertIn("the Director file at ofs=25: the movie of member 1 could not be inflated: " + reason,
                              report["notes"])

    def test_hostile_tables_neither_crash_nor_invent_a_movie(self):
        movie = fixtures.movie(8)
        uncompressed = director_files.director_file(movie, little=True)
        afterburner = director_files.afterburner_file(movie)
        # The tables only: before the movie's bytes, or its zlib stream.
        originals = {"uncompressed": (uncompressed, uncompressed.find(b"FWS") - 4),
                     "afterburner": (afterburner, len(afterburner) - len(zlib.compress(movie)) - 4)}
        rng = random.Random(21)
        for kind, (original, tables_end) in originals.items():
            for case in range(60):
                data = bytearray(original)
                # Every few bytes of its tables made hostile: huge, negative, zero, cut.
                for _ in range(1 + case % 6):
                    at = rng.randrange(12, tables_end)
                    data[at:at + 4] = rng.choice([b"\xff\xff\xff\x7f", b"\x8f\xff\xff\xff", b"\x00\x00\x00\x00",
                                                  b"\x7f\xff\xff\xff", os.urandom(4)])
                if case % 7 == 0:
                    data = data[:rng.randrange(12, len(data))]
                with self.subTest(kind=kind, case=case):
                    self.write("hostile.dir", bytes(data))
                    run = self.run_tindrel("-n", "--json", "hostile.dir", timeout=60)
                    self.assertIn(run.returncode, (0, 1), run.stderr)
                    for found in json.loads(run.stdout)["files"][0]["movies"]:
                        if found["director"] and found["state"] == "complete":
                            self.assertEqual(found["sha256"], hashlib.sha256(movie).hexdigest())


if __name__ == "__main__":
    fixtures.run_tests_of_tindrel(sys.modules[__name__])
