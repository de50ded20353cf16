"""End-to-end tests of the command line: the real tindrel binary with its
arguments, its standard output and error, its exit status and the files it
leaves on disk. Each case works in a scratch folder of its own.

Usage: test_cli.py --tindrel PATH [unittest arguments]
"""
import hashlib
import io
import json
import os
import pty
import random
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixtures  # noqa: E402

TINDREL = None  # set by the arguments
GiB, MiB = 1 << 30, 1 << 20
REAL_MOVIES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "real-movies")


# Tindrel.exe's rules: its versions, no check. FILEs made here begin with "MZ",
# so that the command line's first offset, 0, finds no more than the exe's, 2.
EXE_RULES = ("--no-check", "--max-version=10")


def text_report(data):
    """The report tindrel prints for `data` with EXE_RULES: the exe's lines,
    without the box's limit."""
    starts = fixtures.movie_starts(data)
    lines = "".join("%d ofs=%x ver=%d\n" % (n, o, v) for n, (o, v, _) in enumerate(starts, 1))
    return lines + "\nfound %d SWF files\n" % len(starts)


def header(signature, version, length):
    return signature + bytes([version]) + struct.pack("<i", length)


class CliCase(fixtures.ScratchCase):
    prefix = "tindrel-cli-"

    def on_terminal(self, stream, *args, env=None):
        """tindrel with its standard output or error (`stream`) on a terminal,
        the other discarded; what that terminal showed. It must succeed."""
        controller, terminal = pty.openpty()
        try:
            streams = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, stream: terminal}
            process = subprocess.Popen([TINDREL] + list(args), cwd=self.folder, env=env, **streams)
            os.close(terminal)
            shown = fixtures.read_terminal(controller)
            self.assertEqual(0, process.wait(60))
            return shown
        finally:
            os.close(controller)

    def projector(self, name="intro.exe", movies=None):
        """notepad.exe with movies appended, written to `name`; its bytes."""
        movies = movies or [fixtures.movie(8), fixtures.movie(10, compressed=True, padding=3000),
                            fixtures.movie(6, frames=3)]
        data, _ = fixtures.projector(fixtures.wine_pe("notepad.exe"), movies)
        self.write(name, data)
        return data

    def assertMoviesWritten(self, data, folder=""):
        """Each movie of `data` is in `folder` byte for byte, and nothing more."""
        starts = fixtures.movie_starts(data)
        for n, (o, _, length) in enumerate(starts, 1):
            self.assertEqual(data[o:o + length], self.read(os.path.join(folder, "%08X.swf" % n)))
        swf = [n for n in os.listdir(self.path(folder)) if n.endswith(".swf")]
        self.assertEqual(len(starts), len(swf))


class Report(CliCase):
    def test_real_projector_report_and_files(self):
        data = self.projector()
        result = self.run_tindrel(*EXE_RULES, "intro.exe")
        self.assertEqual((0, b""), (result.returncode, result.stderr))
        self.assertEqual(text_report(data), result.stdout.decode())
        self.assertEqual(3, result.stdout.count(b" ofs="))
        self.assertMoviesWritten(data)

    def test_several_files_share_an_output_dir(self):
        first = self.projector("games/first.exe")
        second = self.projector("second.projector.exe", [fixtures.movie(9)])
        result = self.run_tindrel(*EXE_RULES, "-o", "out/deep", "games/first.exe", "--output-dir=out/deep",
                                  "second.projector.exe")
        self.assertEqual((0, b""), (result.returncode, result.stderr))
        self.assertEqual("==> games/first.exe <==\n" + text_report(first) +
                         "\n==> second.projector.exe <==\n" + text_report(second), result.stdout.decode())
        self.assertMoviesWritten(first, "out/deep/first")
        self.assertMoviesWritten(second, "out/deep/second.projector")
        self.assertEqual(["first.exe"], os.listdir(self.path("games")))

    def test_dry_run_and_quiet(self):
        data = self.projector()
        dry = self.run_tindrel(*EXE_RULES, "-n", "-o", "out", "intro.exe")
        self.assertEqual((0, b"", text_report(data)), (dry.returncode, dry.stderr, dry.stdout.decode()))
        self.assertEqual(["intro.exe"], os.listdir(self.folder))  # not even the folder
        quiet = self.run_tindrel(*EXE_RULES, "--quiet", "intro.exe")
        self.assertEqual((0, b"", b""), (quiet.returncode, quiet.stderr, quiet.stdout))
        self.assertMoviesWritten(data)

    def test_help_and_version(self):
        version = self.run_tindrel("--version")
        self.assertEqual((0, b"tindrel 6.0.0.0\n"), (version.returncode, version.stdout))
        self.assertEqual(version.stdout, self.run_tindrel("-V").stdout)
        for option in ("-h", "--help"):
            shown = self.run_tindrel(option)
            self.assertEqual(0, shown.returncode)
            self.assertTrue(shown.stdout.startswith(b"Usage: tindrel [OPTION]... FILE...\n"))
            for name in (b"--output-dir=DIR", b"--dry-run", b"--check", b"--complete-only", b"--max-version=N",
                         b"--max-output=SIZE", b"--quiet", b"--json", b"--progress", b"--version"):
                self.assertIn(name, shown.stdout)

    def test_json_report(self):
        data = self.projector()
        self.write("00000002.swf", b"the user's own")
        odd_name = b"caf\xe9.exe"  # Latin-1, not UTF-8
        with open(os.path.join(self.folder.encode(), odd_name), "wb") as f:
            f.write(data)
        result = self.run_tindrel(*EXE_RULES, "--json", "intro.exe", "missing.exe", odd_name.decode("latin-1").encode("latin-1"),
                                  "-o", "out")
        self.assertEqual(1, result.returncode)
        document = json.loads(result.stdout)
        self.assertEqual(("tindrel", "6.0.0.0"), (document["program"], document["version"]))
        intro, missing, odd = document["files"]
        self.assertEqual({"path": "intro.exe", "path_hex": None, "size": len(data), "error": None, "found": 3},
                         {k: intro[k] for k in ("path", "path_hex", "size", "error", "found")})
        starts = fixtures.movie_starts(data)
        for movie, (o, version, length), signature in zip(intro["movies"], starts, ("FWS", "CWS", "FWS")):
            declared = struct.unpack("<i", data[o + 4:o + 8])[0]
            self.assertEqual({"offset": o, "signature": signature, "version": version, "declared_length": declared,
                              "length": length, "runs_past_end": declared > length, "written": True,
                              "not_written_because": None},
                             {k: movie[k] for k in ("offset", "signature", "version", "declared_length", "length",
                                                    "runs_past_end", "written", "not_written_because")})
            self.assertEqual(data[o:o + length], self.read(movie["output"]))
        self.assertEqual([1, 2, 3], [m["number"] for m in intro["movies"]])
        self.assertEqual(["out/intro/%08X.swf" % n for n in (1, 2, 3)], [m["output"] for m in intro["movies"]])
        self.assertTrue(intro["movies"][1]["runs_past_end"])  # the compressed one
        self.assertEqual({"path": "missing.exe", "size": None, "movies": [], "found": 0,
                          "error": "No such file or directory"},
                         {k: missing[k] for k in ("path", "size", "movies", "found", "error")})
        # A name that is not UTF-8: readable, and its exact bytes given back.
        self.assertEqual(("caf\ufffd.exe", odd_name), (odd["path"], bytes.fromhex(odd["path_hex"])))
        self.assertEqual(b"out/caf\xe9/00000001.swf", bytes.fromhex(odd["movies"][0]["output_hex"]))
        self.assertEqual(3, odd["found"])
        self.assertEqual(b"", result.stderr.replace(b"tindrel: missing.exe: No such file or directory\n", b""))

    def test_json_after_a_rerun_and_a_dry_run(self):
        self.projector()
        self.run_tindrel(*EXE_RULES, "intro.exe")
        rerun = json.loads(self.run_tindrel(*EXE_RULES, "--json", "intro.exe").stdout)["files"][0]["movies"]
        self.assertEqual([(False, "exists, left as it is")] * 3, [(m["written"], m["not_written_because"]) for m in rerun])
        dry = json.loads(self.run_tindrel(*EXE_RULES, "--json", "-n", "intro.exe").stdout)["files"][0]["movies"]
        self.assertEqual([(False, "dry run")] * 3, [(m["written"], m["not_written_because"]) for m in dry])

    def test_help_and_version_that_cannot_be_written(self):
        for option in ("--version", "-V", "--help", "-h"):
            with open("/dev/full", "wb") as full:
                result = subprocess.run([TINDREL, option], cwd=self.folder, stdout=full, stderr=subprocess.PIPE,
                                        timeout=60)
            self.assertEqual(1, result.returncode, option)


class Failures(CliCase):
    def test_usage_errors(self):
        cases = [
            ([], b"tindrel: missing FILE\n"),
            (["--frobnicate", "intro.exe"], b"tindrel: unrecognized option '--frobnicate'\n"),
            (["-nx", "intro.exe"], b"tindrel: unrecognized option '-x'\n"),
            (["--json=yes", "intro.exe"], b"tindrel: unrecognized option '--json=yes'\n"),
            (["intro.exe", "-o"], b"tindrel: option requires an argument: '-o'\n"),
        ]
        self.projector()
        for args, message in cases:
            result = self.run_tindrel(*args)
            self.assertEqual((2, b""), (result.returncode, result.stdout), args)
            self.assertEqual(message + b"Usage: tindrel [OPTION]... FILE...\n"
                             b"Try 'tindrel --help' for more information.\n", result.stderr, args)
        self.assertEqual(["intro.exe"], os.listdir(self.folder))

    def test_each_failure_is_one_line_and_the_rest_goes_on(self):
        data = self.projector()
        self.write("not-a-folder", b"")
        os.mkdir(self.path("folder.exe"))
        cases = [
            (["missing.exe"], b"tindrel: missing.exe: No such file or directory\n"),
            (["folder.exe"], b"tindrel: folder.exe: Is a directory\n"),
            (["-o", "not-a-folder/x", "intro.exe"], b"tindrel: not-a-folder/x: Not a directory\n"),
        ]
        for args, message in cases:
            result = self.run_tindrel(*EXE_RULES, *args)
            self.assertEqual((1, message), (result.returncode, result.stderr), args)
        # Failures before and after a good FILE do not stop it.
        result = self.run_tindrel(*EXE_RULES, "missing.exe", "intro.exe", "folder.exe")
        self.assertEqual(1, result.returncode)
        self.assertEqual([b"tindrel: folder.exe: Is a directory", b"tindrel: missing.exe: No such file or directory"],
                         sorted(result.stderr.splitlines()))  # as they happen
        self.assertEqual("==> intro.exe <==\n" + text_report(data), result.stdout.decode())
        self.assertMoviesWritten(data)

    def test_movies_listed_when_their_folder_cannot_be_made(self):
        data = self.projector()
        self.write("not-a-folder", b"")
        result = self.run_tindrel(*EXE_RULES, "-o", "not-a-folder", "intro.exe")
        self.assertEqual((1, text_report(data)), (result.returncode, result.stdout.decode()))
        self.assertEqual(b"tindrel: not-a-folder/intro: Not a directory\n", result.stderr)  # once

    def test_rerun_overwrites_nothing(self):
        data = self.projector()
        self.run_tindrel(*EXE_RULES, "intro.exe")
        self.write("00000001.swf", b"the user's own file")
        second = self.run_tindrel(*EXE_RULES, "intro.exe")
        self.assertEqual(1, second.returncode)
        self.assertEqual(text_report(data), second.stdout.decode())
        self.assertEqual(b"".join(b"tindrel: %08X.swf: exists, left as it is\n" % n for n in (1, 2, 3)),
                         second.stderr)
        self.assertEqual(b"the user's own file", self.read("00000001.swf"))

    def test_movie_not_written_whole_is_removed(self):
        small, large = fixtures.movie(8), fixtures.movie(9, padding=5000)
        data = self.projector(movies=[large, small])

        def limit_file_size():
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a failed write, not a killed process
        result = self.run_tindrel(*EXE_RULES, "intro.exe", preexec_fn=limit_file_size)
        self.assertEqual(1, result.returncode)
        self.assertEqual(b"tindrel: 00000001.swf: File too large\n", result.stderr)
        self.assertEqual(text_report(data), result.stdout.decode())
        self.assertEqual(["00000002.swf", "intro.exe"], sorted(os.listdir(self.folder)))
        self.assertEqual(small, self.read("00000002.swf"))

    def test_standard_output_that_fails(self):
        self.projector()
        with open("/dev/full", "wb") as full:
            result = subprocess.run([TINDREL, "-n", "intro.exe"], cwd=self.folder, stdout=full,
                                    stderr=subprocess.PIPE)
        self.assertEqual((1, b"tindrel: standard output: No space left on device\n"),
                         (result.returncode, result.stderr))


class LargeInputs(CliCase):
    def test_movies_longer_than_a_block_and_inside_one_another(self):
        rng = random.Random(8)
        body = bytearray(rng.randbytes(3 * MiB))
        body[MiB + 5:MiB + 5 + 8] = header(b"CWS", 7, 2 * MiB)  # inside the outer movie, across a block
        outer = header(b"FWS", 9, 8 + len(body)) + bytes(body)
        data = fixtures.small_pe_host() + bytes(MiB - 4000) + outer + b"trailer"
        self.write("big.exe", data)
        result = self.run_tindrel(*EXE_RULES, "big.exe")
        self.assertEqual((0, b""), (result.returncode, result.stderr))
        self.assertEqual(text_report(data), result.stdout.decode())
        self.assertMoviesWritten(data)

    def test_sparse_file_beyond_4_gib(self):
        # Movies on both sides of 4 GiB, one across it, one across a block border.
        placed = {MiB - 3: fixtures.movie(8), 4 * GiB - 4: fixtures.movie(10, padding=100),
                  4 * GiB + 4099: fixtures.movie(6, frames=2)}
        path = self.path("disk.img")
        with open(path, "wb") as f:
            for offset, movie in placed.items():
                f.seek(offset)
                f.write(movie)
            f.truncate(4 * GiB + 64 * 1024)
        result = self.run_tindrel(*EXE_RULES, "disk.img", "-o", "out")
        self.assertEqual((0, b""), (result.returncode, result.stderr))
        self.assertEqual("".join("%d ofs=%x ver=%d\n" % (n, o, m[3]) for n, (o, m) in enumerate(placed.items(), 1)) +
                         "\nfound 3 SWF files\n", result.stdout.decode())
        for n, movie in enumerate(placed.values(), 1):
            self.assertEqual(movie, self.read("out/disk/%08X.swf" % n))

    def test_a_large_input_scanned_in_halves_at_once_is_told_as_in_one(self):
        # From 64 MiB on, with more than one job allowed, a second thread
        # searches the input's second half. Around its middle, where the
        # halves meet, stand movies and chance starts every few bytes (more
        # than the thread keeps, so that the first goes on after it), and
        # movies lie on both sides and at the end: the report is that of one
        # scan (-j 1), and holds the starts the planted bytes do.
        size = 72 * MiB
        middle = [fixtures.movie(3 + n % 8, compressed=n % 3 == 0, frames=1 + n % 4) for n in range(40)]
        dense = b"".join(header(b"FWS", 1 + n % 10, 9 + n % 200) + b"\x90" * (n % 6) for n in range(60000))
        dense = dense[:len(dense) // 2] + b"FWS\x05" * 2048 + dense[len(dense) // 2:]  # a start every 4 bytes
        regions = {MiB: fixtures.movie(8), size // 2 - len(dense) // 2: dense + b"".join(middle),
                   size - 2 * MiB: fixtures.movie(10, padding=5000), size - 60: fixtures.movie(9, padding=100)[:60]}
        with open(self.path("disk.img"), "wb") as f:
            for offset, data in regions.items():
                f.seek(offset)
                f.write(data)
            f.truncate(size)
        expected = []
        for offset, data in regions.items():
            expected += [(offset + o, v) for o, v, _ in fixtures.movie_starts(b"\0\0" + data + bytes(12))
                         if offset + o - 2 + 3 <= size]
        expected = sorted((o - 2, v) for o, v in expected)
        for options in ([], ["--json"], ["--no-check", "--max-version=10"]):
            runs = {jobs: self.run_tindrel("-n", "-j", jobs, *options, "disk.img") for jobs in ("1", "2")}
            self.assertEqual(runs["1"].stdout, runs["2"].stdout, options)
            self.assertEqual((0, b""), (runs["2"].returncode, runs["2"].stderr), options)
        movies = json.loads(self.run_tindrel("-n", "-j", "2", "--json", "disk.img").stdout)["files"][0]["movies"]
        self.assertEqual(expected, [(m["offset"], m["version"]) for m in movies])
        self.assertGreater(len(expected), 60000)
        state = {m["offset"]: m["state"] for m in movies}
        whole = [MiB, size - 2 * MiB]
        at = size // 2 - len(dense) // 2 + len(dense)
        for movie in middle:
            whole.append(at)
            at += len(movie)
        self.assertEqual(["complete"] * len(whole), [state[o] for o in whole])
        self.assertEqual("truncated", state[size - 60])

def changed(data, at, xor=0x40):
    data = bytearray(data)
    data[at] ^= xor
    return bytes(data)


def with_file_length(swf, delta):
    return swf[:4] + struct.pack("<i", struct.unpack("<i", swf[4:8])[0] + delta) + swf[8:]


def first_tag_length_at(swf):
    """Where an uncompressed movie's first tag's code-and-length stands."""
    return 8 + (5 + 4 * (swf[8] >> 3) + 7) // 8 + 4


class Checks(CliCase):
    def movies(self):
        """Real movies from npm packages, each as it is stored and the other
        two ways, and movies made here at the version boundaries."""
        table = {}
        for name, swf in fixtures.real_movies(REAL_MOVIES).items():
            for signature in (b"FWS", b"CWS", b"ZWS"):
                movie = fixtures.recompressed(swf, signature)
                if signature == b"ZWS":
                    movie = fixtures.with_version(movie, max(movie[3], 13))
                table["%s as %s" % (name, signature.decode())] = movie
        for version, kind in ((1, "FWS"), (10, "CWS"), (13, "ZWS"), (255, "ZWS"), (255, "FWS")):
            table["made v%d %s" % (version, kind)] = fixtures.movie(
                version, compressed=kind == "CWS", lzma_compressed=kind == "ZWS", frames=3, padding=700)
        return table

    def check(self, cases, *options):
        """tindrel --check --json over one FILE per case; the state of the
        movie planted in each, and the JSON of that movie."""
        host = fixtures.small_pe_host()
        paths = [self.write("case%d.exe" % i, host + data) for i, data in enumerate(cases)]
        result = self.run_tindrel("--json", "--check", "--max-version=255", "-o", "out", *options, *paths)
        files = json.loads(result.stdout)["files"]
        planted = [next(m for m in f["movies"] if m["offset"] == len(host)) for f in files]
        return result, planted

    def test_each_movie_in_its_three_states(self):
        trailer = b"the projector's trailer, or the next movie" * 20
        names, cases, expected = [], [], []
        for name, swf in self.movies().items():
            # A tag's length; the first deflate block's type; the LZMA data's first byte, which must be 0.
            body_byte, xor = {b"FWS": (first_tag_length_at(swf), 0x01), b"CWS": (10, 0x06), b"ZWS": (17, 0x40)}[swf[:3]]
            # A FileLength one byte longer than its tags: a byte of padding, as Flash Player allowed.
            for state, data in (("complete", swf + trailer),
                                ("truncated", swf[:len(swf) * 2 // 3]),
                                ("damaged", changed(swf, body_byte, xor) + trailer),
                                ("playable", with_file_length(swf, 1) + trailer)):
                names.append(name)
                cases.append(data)
                expected.append(state)
        result, planted = self.check(cases)
        self.assertEqual(list(zip(names, expected)), list(zip(names, [m["state"] for m in planted])))
        for movie, data, state in zip(planted, cases, expected):
            if state in ("complete", "playable"):  # written as exactly its stored bytes, the trailer left out
                swf = data[:-len(trailer)]
                self.assertEqual((len(swf), len(swf)), (movie["stored_length"], movie["length"]))
                self.assertEqual(swf, self.read(movie["output"]))
                self.assertEqual(hashlib.sha256(swf).hexdigest(), movie["sha256"])
            elif state == "truncated":  # written up to the end of its file, and its SHA-256 that of those bytes
                swf = data[:movie["length"]]
                self.assertEqual((None, len(data)), (movie["stored_length"], movie["length"]))
                self.assertEqual(swf, self.read(movie["output"]))
                self.assertEqual(hashlib.sha256(swf).hexdigest(), movie["sha256"])
            else:  # a damaged one has a SHA-256 only where the front end asks for it
                self.assertEqual((None, None), (movie["stored_length"], movie["sha256"]))
        self.assertEqual(0, result.returncode, result.stderr)

    def test_text_report_and_complete_only(self):
        # The second one playable: its FileLength takes in the next one's first byte.
        movies = [fixtures.movie(8), with_file_length(fixtures.movie(10), 1), fixtures.movie(13),
                  fixtures.movie(9, compressed=True, padding=2000), fixtures.movie(7)[:20]]
        data, offsets = fixtures.projector(fixtures.small_pe_host(), movies)
        self.write("intro.exe", data)
        result = self.run_tindrel("--complete-only", "intro.exe")
        self.assertEqual((0, b""), (result.returncode, result.stderr))
        self.assertEqual("1 ofs=%x ver=8 complete 550x400 24fps 1f\n2 ofs=%x ver=10 playable 550x400 24fps 1f\n"
                         "3 ofs=%x ver=13 complete 550x400 24fps 1f\n4 ofs=%x ver=9 complete 550x400 24fps 1f\n"
                         "5 ofs=%x ver=7 truncated\n\nfound 5 SWF files\n" % tuple(offsets), result.stdout.decode())
        self.assertEqual(["00000001.swf", "00000002.swf", "00000003.swf", "00000004.swf", "intro.exe"],
                         sorted(os.listdir(self.folder)))
        self.assertEqual(movies[1], self.read("00000002.swf"))  # to its End tag
        self.assertEqual(movies[3], self.read("00000004.swf"))  # the compressed one, without what follows
        plain = self.run_tindrel("-n", *EXE_RULES, "intro.exe").stdout.decode()
        self.assertEqual(text_report(data), plain)  # the exe's lines

    def test_max_version_boundaries(self):
        cases = [(fixtures.movie(10), []), (fixtures.movie(11), ["--max-version=11"]),
                 (fixtures.movie(12, lzma_compressed=True), ["--max-version=255"]),  # ZWS starts at 13
                 (fixtures.movie(13, lzma_compressed=True), ["--max-version=13"]),
                 (fixtures.movie(14, lzma_compressed=True), ["--max-version=13"]),
                 (fixtures.movie(255, compressed=True), ["--max-version=255"])]
        found = []
        for data, options in cases:
            self.write("v.exe", fixtures.small_pe_host() + data)
            result = self.run_tindrel("-n", *options, "v.exe")
            found.append(result.stdout.count(b" ofs="))
        self.assertEqual([1, 1, 0, 1, 0, 1], found)
        self.assertEqual(0, self.run_tindrel("-n", "v.exe").stdout.count(b" ofs="))  # 255 is not 10
        for bad in ("0", "256", "ten", ""):
            result = self.run_tindrel("--max-version=" + bad, "v.exe")
            self.assertEqual(2, result.returncode, bad)
            self.assertIn(b"--max-version takes 1 to 255", result.stderr)

    def test_chance_starts_in_real_code_and_random_bytes_are_never_complete(self):
        # Wine's DLLs hold thousands of chance starts at --max-version=255; random bytes a few more.
        host = b"".join(fixtures.wine_pe(name) for name in ("shell32.dll", "mshtml.dll", "user32.dll"))
        host += random.Random(9).randbytes(16 * MiB)
        real = fixtures.real_movies(REAL_MOVIES)
        planted = [real["Moxie.swf"], fixtures.with_version(fixtures.recompressed(real["soundmanager2.swf"], b"ZWS"), 13)]
        data, offsets = fixtures.projector(host, [planted[0], host[:4096], planted[1], host[:4096]])
        self.write("image.img", data)
        result = self.run_tindrel("--json", "--complete-only", "--max-version=255", "-o", "out", "image.img")
        self.assertEqual(0, result.returncode, result.stderr)
        movies = json.loads(result.stdout)["files"][0]["movies"]
        chance = [m for m in movies if m["offset"] not in (offsets[0], offsets[2])]
        self.assertGreater(len(chance), 100)
        # Chance lower-case starts are as plausible as upper-case ones, and told encrypted: never checked.
        self.assertEqual({"damaged", "truncated", "encrypted"} >= {m["state"] for m in chance}, True,
                         {m["state"] for m in chance})
        self.assertEqual(set(), {"complete", "playable"} & {m["state"] for m in chance})  # never complete, never playable
        self.assertEqual(sorted(["%08X.swf" % m["number"] for m in movies if m["offset"] in (offsets[0], offsets[2])]),
                         sorted(os.listdir(self.path("out/image"))))
        for movie, swf in zip([m for m in movies if m["offset"] in (offsets[0], offsets[2])], planted):
            self.assertEqual(("complete", swf), (movie["state"], self.read(movie["output"])))

    def test_damaged_starts_are_reported_and_not_written(self):
        # A disk image's free space: chance starts each claiming the rest of
        # it, then a real movie and a cut one, after the bytes that would
        # have taken the whole output bound.
        junk = bytearray(random.Random(20).randbytes(3 * MiB))
        for at in range(0, 30 * 1024, 1024):
            junk[at:at + 8] = header(b"FWS", 9, 0x7FFFFFFF)
        real, cut = fixtures.movie(8, padding=5000), fixtures.movie(7, padding=5000)
        data = bytes(junk) + real + cut[:3000]
        self.write("image.img", data)
        result = self.run_tindrel("--json", "-o", "out", "image.img")
        self.assertEqual((0, b""), (result.returncode, result.stderr))
        movies = json.loads(result.stdout)["files"][0]["movies"]
        kept = [(m["state"], m["written"]) for m in movies]
        self.assertEqual([("damaged", False)] * 30, kept[:30])
        self.assertEqual([("complete", True), ("truncated", True)], kept[-2:])
        self.assertIn("--keep-damaged", movies[0]["not_written_because"])
        self.assertEqual([real, cut[:3000]], [self.read(m["output"]) for m in movies[-2:]])
        self.assertIn(b"\nnot written: 30 damaged (--keep-damaged writes them)\n",
                      self.run_tindrel("-o", "text", "image.img").stdout)
        # Kept, they are written in the file's order, and the bound is spent
        # before the real movie is reached.
        result = self.run_tindrel("--json", "--keep-damaged", "-o", "kept", "image.img")
        self.assertEqual(1, result.returncode)
        self.assertIn(b"--max-output", result.stderr)  # (hashing them all spends the bound of work too)
        movies = json.loads(result.stdout)["files"][0]["movies"]
        self.assertTrue(movies[0]["written"])
        self.assertEqual(hashlib.sha256(self.read(movies[0]["output"])).hexdigest(), movies[0]["sha256"])
        self.assertEqual([False, False], [m["written"] for m in movies[-2:]])
        # Without the check every start is written, as Tindrel.exe writes them.
        result = self.run_tindrel("--json", "--no-check", "--max-output=0", "-n", "image.img")
        self.assertEqual(32, len(json.loads(result.stdout)["files"][0]["movies"]))


class TerminalNames(CliCase):
    """A FILE's name can carry what a terminal obeys: ESC sequences, BEL, a
    CR that overwrites the line, OSC 52 that writes the clipboard. What
    reaches a terminal shows such a name quoted as GNU tools quote it; the
    JSON report and a report read by a script keep its exact bytes."""
    ENV = dict(os.environ, LC_ALL="C.UTF-8")  # not the machine's locale
    # Each name, and how standard error shows it.
    NAMES = [
        (b"clear\x1b[2J.exe", b"'clear'$'\\033''[2J.exe'"),
        (b"bell\x07.exe", b"'bell'$'\\a''.exe'"),
        (b"fake\rtindrel: all done.exe", b"'fake'$'\\r''tindrel: all done.exe'"),
        (b"two\nlines.exe", b"'two'$'\\n''lines.exe'"),
        (b"\x1b]52;c;aGVsbG8=\x07.exe", b"''$'\\033'']52;c;aGVsbG8='$'\\a''.exe'"),
        (b"caf\xc3\xa9.exe", b"caf\xc3\xa9.exe"),  # valid UTF-8: as it is
        (b"caf\xe9.exe", b"'caf'$'\\351''.exe'"),  # Latin-1, not valid here
    ]

    def run_names(self, *args, **kwargs):
        return self.run_tindrel(*args, env=self.ENV, **kwargs)

    def write_projector(self, name):
        data, _ = fixtures.projector(fixtures.small_pe_host(), [fixtures.movie(8), fixtures.movie(9)])
        with open(os.path.join(self.folder.encode(), name), "wb") as f:
            f.write(data)
        return data

    def assertNoRawControls(self, stderr, lines):
        self.assertEqual(lines, stderr.count(b"\n"), stderr)  # only the line ends
        for control in (b"\x1b", b"\x07", b"\r"):
            self.assertNotIn(control, stderr)

    def test_failure_lines_quote_the_names(self):
        self.write("not-a-folder", b"")
        self.write_projector(b"movies\x1b[8m.exe")  # ESC [8m hides what follows
        result = self.run_names("-n", *[name for name, _ in self.NAMES])
        self.assertEqual(1, result.returncode)
        # Failure lines come as they happen: FILEs are handled several at a time.
        self.assertEqual(sorted(b"tindrel: %s: No such file or directory" % shown for _, shown in self.NAMES),
                         sorted(result.stderr.splitlines()))
        self.assertNoRawControls(result.stderr, len(self.NAMES))
        # The path of a folder that cannot be made, from an existing FILE's name.
        result = self.run_names("-o", "not-a-folder", "missing\x1b[2J", b"movies\x1b[8m.exe")
        self.assertEqual((1, [b"tindrel: 'missing'$'\\033''[2J': No such file or directory",
                              b"tindrel: 'not-a-folder/movies'$'\\033''[8m': Not a directory"]),
                         (result.returncode, sorted(result.stderr.splitlines())))
        self.assertNoRawControls(result.stderr, 2)

    def test_json_gives_the_names_exactly(self):
        names = [name for name, _ in self.NAMES if name != b"caf\xe9.exe"]  # the UTF-8 ones
        self.write_projector(names[0])
        result = self.run_names("--json", "-n", *names)
        self.assertEqual(1, result.returncode)
        files = json.loads(result.stdout)["files"]
        self.assertEqual([(name.decode(), None) for name in names], [(f["path"], f["path_hex"]) for f in files])
        self.assertEqual(2, files[0]["found"])
        self.assertNoRawControls(result.stderr, len(names) - 1)

    def test_progress_line_quotes_the_name(self):
        self.write_projector(b"clear\x1b[2J.exe")
        result = self.run_names("-n", "--progress", b"clear\x1b[2J.exe")
        self.assertEqual(0, result.returncode)
        self.assertRegex(result.stderr, rb"^\rtindrel: 'clear'\$'\\033''\[2J\.exe': +\d+% \d+ MB/s")
        self.assertNotIn(b"\x1b", result.stderr)

    def stdout_on_terminal(self, *args):
        """tindrel with standard output on a terminal; what that terminal showed."""
        return self.on_terminal("stdout", *args, env=self.ENV).replace(b"\r\n", b"\n")  # the terminal's line ends

    def test_headings_quoted_on_a_terminal_and_exact_to_a_pipe(self):
        first, second = b"clear\x1b[2J.exe", b"\x1b]52;c;aGVsbG8=\x07.exe"
        data = self.write_projector(first)
        self.write_projector(second)
        report = text_report(data).encode()
        on_terminal = self.stdout_on_terminal(*EXE_RULES, "-n", first, second)
        self.assertEqual(b"==> 'clear'$'\\033''[2J.exe' <==\n" + report +
                         b"\n==> ''$'\\033'']52;c;aGVsbG8='$'\\a''.exe' <==\n" + report, on_terminal)
        to_pipe = self.run_names(*EXE_RULES, "-n", first, second)
        self.assertEqual((0, b""), (to_pipe.returncode, to_pipe.stderr))
        self.assertEqual(b"==> " + first + b" <==\n" + report + b"\n==> " + second + b" <==\n" + report, to_pipe.stdout)


def made_movie(version, tags):
    """An "FWS" movie: a rectangle of one byte, frame rate and count, the
    tags and the End tag."""
    body = b"\x00" + struct.pack("<HH", 24 << 8, 1) + tags + b"\x00\x00"
    return header(b"FWS", version, 8 + len(body)) + body


def long_tag(code, data):
    return struct.pack("<HI", code << 6 | 0x3F, len(data)) + data


def zws_of_stored_length(stored):
    """A made "ZWS" movie of exactly `stored` bytes, its LZMA data ending with
    an end marker (as fixtures.recompressed writes it): a Metadata tag of
    random bytes, as long as it takes."""
    for seed in range(8):
        padding = random.Random(seed).randbytes(stored)
        for size in range(stored - 300, stored):
            swf = fixtures.recompressed(made_movie(13, long_tag(77, padding[:size])), b"ZWS")
            if len(swf) == stored:
                return swf
    raise AssertionError("no made movie of %d stored bytes" % stored)


class CheckEdges(CliCase):
    """--check where a movie's stored bytes, its decoder or the file's end
    stand at a limit."""
    check = Checks.check

    def planted_line(self, result, data_offset):
        """The state word after the text line of the movie at data_offset."""
        lines = re.findall(r"^\d+ ofs=%x ver=\d+ (\w+)( .*)?$" % data_offset, result.stdout.decode(), re.M)
        self.assertEqual(1, len(lines), result.stdout[-500:])
        return lines[0][0]  # the facts after it left out

    def test_zlib_stream_longer_than_its_file_length(self):
        # Random bytes deflate to a little more than themselves: the stream
        # runs past FileLength, and the movie is all of it, not what follows.
        fws = made_movie(10, long_tag(77, random.Random(10).randbytes(20000)))
        swf = fixtures.recompressed(fws, b"CWS")
        self.assertGreater(len(swf), len(fws))
        trailer = b"what follows in the projector" * 10
        result, (movie,) = self.check([swf + trailer])
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual(("complete", len(swf), len(swf), True),
                         (movie["state"], movie["stored_length"], movie["length"], movie["written"]))
        self.assertEqual(swf, self.read(movie["output"]))

    def test_headers_that_say_too_little_or_too_much(self):
        # Protectors' compressed movies, their FileLength 16 less than their
        # tags, among other bytes; "FWS" ones whose file ends with their End
        # tag, their FileLength 16 more or a 100 MiB placeholder; a Flash 3
        # movie holding PathsArePostScript (code 25), a zero byte after its
        # End tag. Each is written as what it holds, with that SHA-256.
        base = fixtures.movie(8, frames=3, padding=5000)
        short = with_file_length(base, -16)
        after = random.Random(12).randbytes(3000)
        def tag(code, data=b""):
            return struct.pack("<H", code << 6 | len(data)) + data
        body = (b"\x00" + struct.pack("<HH", 12 << 8, 3) + tag(9, b"\x33\x66\x99") + tag(25) +
                (tag(26, b"\x06\x01\x00") + tag(1)) * 3 + tag(0) + b"\x00")
        flash3 = header(b"FWS", 3, 8 + len(body)) + body
        rows = [(fixtures.with_version(fixtures.recompressed(short, b"CWS"), version), after)
                for version in (6, 14, 16, 27)]
        rows += [(fixtures.with_version(fixtures.recompressed(short, b"ZWS"), version), after) for version in (14, 17)]
        rows += [(with_file_length(base, 16), b""), (with_file_length(base, 100 * MiB - len(base)), b""),
                 (flash3, after)]
        result, planted = self.check([swf + data for swf, data in rows])
        self.assertEqual(0, result.returncode, result.stderr)
        for (swf, _), movie in zip(rows, planted):
            stored = swf[:-1] if swf is flash3 else swf  # up to its End tag
            self.assertEqual(("playable", len(stored), len(stored)),
                             (movie["state"], movie["stored_length"], movie["length"]), movie["state_detail"])
            self.assertEqual(stored, self.read(movie["output"]))
            self.assertEqual(hashlib.sha256(stored).hexdigest(), movie["sha256"])
            self.assertEqual("#336699", movie["background_color"])  # red, green, blue
        # An End tag with other bytes after it, in a file that ends before FileLength: not a movie.
        result, (movie,) = self.check([with_file_length(base + b"other bytes", 100)])
        self.assertEqual(("damaged", None, None), (movie["state"], movie["stored_length"], movie["sha256"]))

    def test_lzma_dictionary_beyond_the_bound(self):
        # Both over 8 MiB, with a 16 MiB dictionary: random bytes repeated from
        # further back than 8 MiB, and fewer random bytes followed by zeros,
        # whose matches all lie within 8 MiB.
        block = random.Random(11).randbytes(8 * MiB + 256 * 1024)
        rows = [("far", block + block[:64 * 1024], None), ("near", block[:7 * MiB] + bytes(3 * MiB // 2), "complete")]
        cases = [fixtures.zws_with_dictionary(made_movie(13, long_tag(77, data)), 16 * MiB) for _, data, _ in rows]
        result, planted = self.check(cases, "--complete-only")
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual([(name, state) for name, _, state in rows],
                         [(name, m["state"]) for (name, _, _), m in zip(rows, planted)])
        far, near = planted
        self.assertEqual((None, False, "not complete: could not be checked"),
                         (far["stored_length"], far["written"], far["not_written_because"]))
        self.assertTrue(far["state_detail"])
        self.assertFalse(os.path.exists(self.path("out/case0")))
        self.assertEqual(cases[1], self.read(near["output"]))
        text = self.run_tindrel("--check", "--max-version=255", "-n", "case0.exe")
        self.assertEqual("unchecked", self.planted_line(text, len(fixtures.small_pe_host())))

    def test_lzma_end_marker_across_the_first_read(self):
        # tindrel reads a movie's first 4096 bytes, then larger pieces: for
        # these stored lengths the end marker straddles the two reads.
        lengths = range(4096, 4104)
        cases = [zws_of_stored_length(stored) for stored in lengths]
        self.assertEqual(4099, len(cases[3]))
        result, planted = self.check(cases)
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual([(n, "complete", n, None) for n in lengths],
                         [(len(swf), m["state"], m["stored_length"], m["state_detail"])
                          for swf, m in zip(cases, planted)])
        for swf, movie in zip(cases, planted):
            self.assertEqual(swf, self.read(movie["output"]))
        plain = self.run_tindrel("--check", "--max-version=255", "-n", "case3.exe")
        self.assertEqual("complete", self.planted_line(plain, len(fixtures.small_pe_host())))

    def test_header_cut_by_the_end_of_the_file(self):
        # "ZWS" needs its LZMA data's length (12 bytes) within the file; the
        # others their FileLength (7 bytes: the last is the zero after the file).
        host = fixtures.small_pe_host()
        made = {kind: fixtures.movie(13, compressed=kind == b"CWS", lzma_compressed=kind == b"ZWS")
                for kind in (b"FWS", b"CWS", b"ZWS")}
        rows = [(b"ZWS", 12, "truncated"), (b"ZWS", 11, None), (b"FWS", 7, "truncated"), (b"FWS", 6, None),
                (b"CWS", 7, "truncated"), (b"CWS", 6, None)]
        paths = [self.write("case%d.exe" % i, host + made[kind][:left]) for i, (kind, left, _) in enumerate(rows)]
        result = self.run_tindrel("--json", "--check", "--max-version=255", "-n", *paths)
        self.assertEqual(0, result.returncode, result.stderr)
        found = [[(m["offset"], m["state"]) for m in f["movies"]] for f in json.loads(result.stdout)["files"]]
        self.assertEqual([[(len(host), state)] if state else [] for _, _, state in rows], found)


def with_trailer(player, movie, form):
    """A projector: the player, its movie, and the trailer after them in one
    of its forms ("32", "64", "64 length first")."""
    marker = b"\x56\x34\x12\xFA"
    trailer = {"32": marker + struct.pack("<I", len(movie)),
               "64": marker + b"\xFF" * 4 + struct.pack("<Q", len(movie)),
               "64 length first": struct.pack("<Q", len(movie)) + marker + b"\xFF" * 4}[form]
    return player + movie + trailer


class Defaults(CliCase):
    def test_every_offset_versions_up_to_60_and_the_check(self):
        real = fixtures.real_movies(REAL_MOVIES)["ZeroClipboard.swf"]  # version 14, made by Flash Player 11 or later
        self.write("bare.swf", real)
        self.write("one-in.bin", b"x" + real)
        self.write("v61.exe", fixtures.small_pe_host() + fixtures.movie(61) + fixtures.movie(60))
        result = self.run_tindrel("-n", "bare.swf", "one-in.bin", "v61.exe")
        self.assertEqual((0, b""), (result.returncode, result.stderr))
        facts = "500x375 24fps 1f AS3"
        self.assertEqual("==> bare.swf <==\n1 ofs=0 ver=14 complete %s\n\nfound 1 SWF files\n\n"
                         "==> one-in.bin <==\n1 ofs=1 ver=14 complete %s\n\nfound 1 SWF files\n\n"
                         "==> v61.exe <==\n1 ofs=%x ver=60 complete 550x400 24fps 1f\n\nfound 1 SWF files\n"
                         % (facts, facts, len(fixtures.small_pe_host()) + len(fixtures.movie(61))),
                         result.stdout.decode())
        self.assertEqual(b"1 ofs=0 ver=14\n\nfound 1 SWF files\n", self.run_tindrel("-n", "--no-check", "bare.swf").stdout)
        self.assertEqual(2, self.run_tindrel("-n", "--max-version=61", "v61.exe").stdout.count(b" complete"))
        for options in (["--no-check", "--main"], ["--complete-only", "--no-check"]):
            result = self.run_tindrel(*options, "bare.swf")
            self.assertEqual(2, result.returncode, options)
            self.assertIn(b"--no-check cannot go with", result.stderr)

    def test_help_names_the_defaults(self):
        shown = self.run_tindrel("--help").stdout
        for text in (b"--no-check", b"--main", b"default 60", b"--recursive", b"--archives"):
            self.assertIn(text, shown)


class MainMovie(CliCase):
    def player(self):
        """A player holding SWF data of its own before the game, as real ones do."""
        return fixtures.small_pe_host() + fixtures.movie(9) + fixtures.movie(10, compressed=True, padding=500)

    def test_trailer_names_the_main_movie(self):
        player = self.player()
        game = fixtures.movie(11, compressed=True, padding=3000)
        for form in ("32", "64", "64 length first"):
            for movie in (game, fixtures.recompressed(game, b"FWS")):
                with self.subTest((form, movie[:3])):
                    shutil.rmtree(self.path("out"), True)
                    self.write("game.exe", with_trailer(player, movie, form))
                    for options in ([], ["--no-check"]):
                        result = self.run_tindrel("--json", "-o", "out", *options, "game.exe")
                        self.assertEqual((0, b""), (result.returncode, result.stderr), options)
                        report = json.loads(result.stdout)["files"][0]
                        self.assertEqual((3, "trailer"), (report["main"], report["main_by"]))
                        self.assertEqual([False, False, True], [m["main"] for m in report["movies"]])
                        main = report["movies"][2]
                        # Exact even for "CWS" without the check: the trailer says how long it is.
                        self.assertEqual((len(player), len(movie)), (main["offset"], main["length"]))
                        self.assertEqual(movie, self.read(main["output"]))
                        shutil.rmtree(self.path("out"))
                    text = self.run_tindrel("-n", "game.exe").stdout.decode()
                    self.assertIn("\n3 ofs=%x ver=11 complete 550x400 24fps 1f main\n" % len(player), text)
                    result = self.run_tindrel("--main", "game.exe")
                    self.assertEqual((0, b""), (result.returncode, result.stderr))
                    self.assertEqual(movie, self.read("game.swf"))
                    self.assertEqual(["game.exe", "game.swf"], sorted(os.listdir(self.folder)))
                    again = self.run_tindrel("--main", "game.exe")  # never over an existing file
                    self.assertEqual((1, b"tindrel: game.swf: exists, left as it is\n"), (again.returncode, again.stderr))
                    os.remove(self.path("game.swf"))

    def test_without_a_trailer_the_largest_complete_movie(self):
        small, large = fixtures.movie(8), fixtures.movie(10, compressed=True, padding=5000)
        cut = fixtures.movie(9, padding=9000)[:-100]  # larger, but not complete
        game = self.player() + large + small
        cases = {"no trailer": game + cut,
                 "a trailer past the start": game + b"\x56\x34\x12\xFA" + struct.pack("<I", 1 << 30),
                 "a trailer at no start": game + b"junk" + b"\x56\x34\x12\xFA" + struct.pack("<I", 4)}
        for name, data in cases.items():
            with self.subTest(name):
                self.write("games/game.exe", data)
                result = self.run_tindrel("--main", "--json", "-o", "out", "games/game.exe")
                self.assertEqual((0, b""), (result.returncode, result.stderr))
                report = json.loads(result.stdout)["files"][0]
                self.assertEqual("size", report["main_by"])
                self.assertEqual(large, self.read("out/game.swf"))
                self.assertEqual(("out/game.swf", True), (report["main_output"], report["main_written"]))
                self.assertEqual(["game.swf"], os.listdir(self.path("out")))
                self.assertEqual([False] * len(report["movies"]), [m["written"] for m in report["movies"]])
                text = self.run_tindrel("--main", "-n", "games/game.exe").stdout.decode()
                self.assertTrue(text.endswith("\nmain movie: %d, the largest complete one\n" % report["main"]), text)
                self.assertEqual(["game.exe"], os.listdir(self.path("games")))  # a dry run writes nothing
                shutil.rmtree(self.path("out"))

    def test_no_main_movie(self):
        self.write("player.exe", fixtures.small_pe_host() + fixtures.movie(9, padding=900)[:-10])
        result = self.run_tindrel("--main", "--json", "player.exe")
        self.assertEqual((1, b"tindrel: player.exe: no main movie: no trailer names one, and none is complete\n"),
                         (result.returncode, result.stderr))
        report = json.loads(result.stdout)["files"][0]
        self.assertEqual((None, None, False), (report["main"], report["main_by"], report["main_written"]))
        self.assertEqual(["player.exe"], os.listdir(self.folder))


def swf_facts(swf):
    """A movie's facts read here in Python, as the JSON report gives them;
    an "FWS" or "CWS" movie."""
    body = fixtures.recompressed(swf, b"FWS")[8:]
    bits = "".join(format(b, "08b") for b in body[:17])
    n = int(bits[:5], 2)
    fields = []
    for i in range(4):
        raw = bits[5 + i * n:5 + (i + 1) * n]
        value = int(raw, 2) if n else 0
        fields.append(value - (1 << n) if n and raw[0] == "1" else value)
    at = (5 + 4 * n + 7) // 8
    rate, count = struct.unpack("<HH", body[at:at + 4])
    facts = {"width": (fields[1] - fields[0]) / 20, "height": (fields[3] - fields[2]) / 20, "frame_rate": rate / 256,
             "frame_count": count, "background_color": None, "actionscript3": False, "uses_network": False,
             "metadata": None}
    at += 4
    seen = set()
    while at < len(body):
        code, length = struct.unpack("<H", body[at:at + 2])[0] >> 6, struct.unpack("<H", body[at:at + 2])[0] & 63
        at += 2
        if length == 63:
            length = struct.unpack("<I", body[at:at + 4])[0]
            at += 4
        data = body[at:at + length]
        if code == 9 and code not in seen:
            facts["background_color"] = "#%02x%02x%02x" % tuple(data[:3])
        if code == 69 and code not in seen:
            facts["actionscript3"], facts["uses_network"] = bool(data[0] & 8), bool(data[0] & 1)
        if code == 77 and code not in seen:
            facts["metadata"] = data.split(b"\0")[0].decode()
        seen.add(code)
        at += length
        if code == 0:
            break
    return facts


class Facts(CliCase):
    def test_real_movies_and_their_facts(self):
        real = fixtures.real_movies(REAL_MOVIES)
        cases = [(name, fixtures.recompressed(swf, kind), swf) for name, swf in real.items() for kind in (b"FWS", b"CWS")]
        cases += [(name + " as ZWS", fixtures.with_version(fixtures.recompressed(swf, b"ZWS"), max(swf[3], 13)), swf)
                  for name, swf in real.items()]
        host = fixtures.small_pe_host()
        paths = [self.write("case%d.exe" % i, host + swf) for i, (_, swf, _) in enumerate(cases)]
        result = self.run_tindrel("--json", "--max-version=255", "-o", "out", *paths)
        self.assertEqual((0, b""), (result.returncode, result.stderr))
        for (name, swf, source), report in zip(cases, json.loads(result.stdout)["files"]):
            movie = next(m for m in report["movies"] if m["offset"] == len(host))
            expected = swf_facts(source)
            self.assertEqual(expected, {k: movie[k] for k in expected}, name)
            self.assertEqual(hashlib.sha256(swf).hexdigest(), movie["sha256"], name)
        # What the three real movies are, as their authors made them.
        self.assertEqual((500, 375, True), tuple(swf_facts(real["ZeroClipboard.swf"])[k]
                                                 for k in ("width", "height", "actionscript3")))


class Notes(CliCase):
    def test_what_a_file_without_movies_is(self):
        archive = io.BytesIO()
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("game.swf", fixtures.movie(8) * 10)
        host = fixtures.small_pe_host()
        cases = [
            ("movie.dcr", b"XFIR" + struct.pack("<I", 5000) + b"MDGF" + bytes(100), 0, "a Director or Shockwave movie"),
            ("setup.exe", host + fixtures.nsis_installer_data(), len(host), "an NSIS installer"),
            ("inno.exe", host + fixtures.inno_setup_data(), len(host), "an Inno Setup installer"),
            ("games.zip", archive.getvalue(), 0, "a zip archive with compressed members"),
            ("games.7z", fixtures.seven_zip_archive(), 0, "a 7z archive"),
        ]
        for name, data, offset, what in cases:
            self.write(name, data)
        result = self.run_tindrel("--json", "-n", *[name for name, _, _, _ in cases])
        self.assertEqual((0, b""), (result.returncode, result.stderr))
        files = json.loads(result.stdout)["files"]
        for (name, _, offset, what), report in zip(cases, files):
            self.assertEqual(["no whole movie; it holds the signature of %s at ofs=%x" % (what, offset)],
                             report["notes"], name)
        text = self.run_tindrel("-n", "setup.exe").stdout.decode()
        self.assertEqual("\nfound 0 SWF files\nnote: no whole movie; it holds the signature of an NSIS installer "
                         "at ofs=%x\n" % len(host), text)
        # A file with a whole movie needs no note, whatever else it holds.
        self.write("both.exe", host + fixtures.movie(8) + b"\xEF\xBE\xAD\xDENullsoftInst")
        self.assertEqual([], json.loads(self.run_tindrel("--json", "-n", "both.exe").stdout)["files"][0]["notes"])


class Progress(CliCase):
    def run_on_terminal(self, *args):
        """tindrel with standard error on a terminal; what that terminal showed."""
        return self.on_terminal("stderr", *args)

    def test_progress_only_for_a_person(self):
        with open(self.path("large.img"), "wb") as f:
            f.truncate(64 * MiB)
        with open(self.path("small.img"), "wb") as f:
            f.truncate(64 * MiB - 1)
        shown = self.run_on_terminal("-n", "--progress", "large.img")
        self.assertRegex(shown, rb"\rtindrel: large\.img: +\d+% \d+ MB/s")
        self.assertTrue(re.search(rb"\r +\r$", shown), shown[-200:])  # cleared at the end
        self.assertEqual(b"", self.run_on_terminal("-n", "small.img"))  # below 64 MiB
        self.assertEqual(b"", self.run_on_terminal("-n", "--no-progress", "large.img"))
        self.assertEqual(b"", self.run_on_terminal("-n", "--json", "large.img"))
        not_terminal = self.run_tindrel("-n", "large.img")
        self.assertEqual(b"", not_terminal.stderr)

    def test_progress_by_default_from_exactly_64_mib(self):
        with open(self.path("large.img"), "wb") as f:
            f.truncate(64 * MiB)
        shown = self.run_on_terminal("-n", "large.img")  # no --progress
        self.assertRegex(shown, rb"\rtindrel: large\.img: +\d+% \d+ MB/s")


if __name__ == "__main__":
    fixtures.run_tests_of_tindrel(sys.modules[__name__])
