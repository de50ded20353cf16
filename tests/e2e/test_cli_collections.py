"""Collections against the real tindrel binary: folders walked with -r and
archives read member by member, the output tree they make, and hostile
archives. Archives are made with Python's zipfile and tarfile, and with
bsdtar (libarchive's own tool) for 7z and ISO 9660.

Usage: test_cli_collections.py --tindrel PATH [unittest arguments]
"""
import io
import json
import os
import pty
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tarfile
import time
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixtures  # noqa: E402

TINDREL = None  # set by the arguments



def tarred(members, mode="w:gz"):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode=mode) as archive:
        for name, data in members:
            entry = tarfile.TarInfo(name)
            entry.size = len(data)
            archive.addfile(entry, io.BytesIO(data))
    return out.getvalue()


def zeros_deflated(size, piece=64 << 20):
    """Raw deflate of size zeros (a whole number of pieces), made of one
    piece's stream repeated: each ends in a full flush, so that none refers
    to the one before it. With the CRC-32 of the zeros."""
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    one = compressor.compress(bytes(piece)) + compressor.flush(zlib.Z_FULL_FLUSH)
    crc = 0
    for _ in range(size // piece):
        crc = zlib.crc32(bytes(piece), crc)
    return one * (size // piece) + compressor.flush(), crc


def zip_of_deflated(members):
    """A zip of (name, raw deflate, size, crc) members, in zip64 where a
    size needs it, with its central directory."""
    out, central = bytearray(), bytearray()
    for name, data, size, crc in members:
        encoded = name.encode()
        large = size >= 0xFFFFFFFF or len(data) >= 0xFFFFFFFF
        extra = struct.pack("<HHQQ", 1, 16, size, len(data)) if large else b""
        packed, unpacked = (0xFFFFFFFF, 0xFFFFFFFF) if large else (len(data), size)
        offset = len(out)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 8, 0, 0x21, crc, packed, unpacked, len(encoded),
                           len(extra)) + encoded + extra + data
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, 0, 8, 0, 0x21, crc, packed, unpacked,
                               len(encoded), len(extra), 0, 0, 0, 0, offset) + encoded + extra
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(members), len(members), len(central), len(out), 0)
    return bytes(out + central + end)


def deflated_member(name, data):
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    return name, compressor.compress(data) + compressor.flush(), len(data), zlib.crc32(data)


class CollectionCase(fixtures.ScratchCase):
    prefix = "tindrel-collection-"
    timeout = 120

    def bsdtar(self, archive, format_name, folder):
        subprocess.run(["bsdtar", "--format", format_name, "-cf", self.path(archive), "-C", self.path(folder), "."],
                       check=True, capture_output=True)

    def written(self, folder="out"):
        return self.files_under(folder)


class Collections(CollectionCase):
    def test_folders_and_archives_each_movie_once_in_its_own_folder(self):
        host = fixtures.small_pe_host()
        movies = {n: fixtures.movie(n, frames=n) for n in range(3, 11)}  # distinct bytes
        self.write("games/a/game.exe", host + movies[3])
        self.write("games/b/game.exe", host + movies[4])  # the same name in another folder
        self.write("games/b/game.bin", host + movies[5])  # the same stem beside it
        self.write("games/Tool.app/Contents/MacOS/player", host + movies[6])  # a bundle is a folder
        self.write("games/packs/pack.zip", fixtures.zipped([("inner/intro.exe", host + movies[7]),
                                                   ("nested.zip", fixtures.zipped([("deep.swf", movies[8])]))]))
        self.write("games/packs/air.swc", fixtures.zipped([("library.swf", movies[9])]))  # zip-based, by its bytes
        self.write("games/packs/old.tar.gz", tarred([("disk/menu.exe", host + movies[10])]))
        self.write("staging/iso/cd/autorun.exe", host + movies[3] + movies[4])
        self.bsdtar("games/cd.iso", "iso9660", "staging/iso")
        self.write("staging/7z/demo.exe", host + movies[5])
        self.bsdtar("games/demo.7z", "7zip", "staging/7z")
        os.symlink("a/game.exe", self.path("games/link.exe"))  # not followed inside
        os.symlink(self.path("games/a"), self.path("games/linked-folder"))
        result = self.run_tindrel("-r", "-o", "out", "games")
        self.assertEqual((0, b""), (result.returncode, result.stderr))
        expected = {
            "a/game/00000001.swf": movies[3], "b/game.bin/00000001.swf": movies[5],
            "b/game.exe/00000001.swf": movies[4], "cd/cd/autorun/00000001.swf": movies[3],
            "cd/cd/autorun/00000002.swf": movies[4], "demo/demo/00000001.swf": movies[5],
            "packs/air/library/00000001.swf": movies[9], "packs/old.tar/disk/menu/00000001.swf": movies[10],
            "packs/pack/inner/intro/00000001.swf": movies[7], "packs/pack/nested/deep/00000001.swf": movies[8],
            "Tool.app/Contents/MacOS/player/00000001.swf": movies[6],
        }
        self.assertEqual(sorted(expected), self.written())
        for name, movie in expected.items():
            self.assertEqual(movie, self.read("out/" + name), name)
        headings = [line for line in result.stdout.decode().splitlines() if line.startswith("==> ")]
        self.assertEqual(["==> games/Tool.app/Contents/MacOS/player <==", "==> games/a/game.exe <==",
                          "==> games/b/game.bin <==", "==> games/b/game.exe <==", "==> games/cd.iso (cd/autorun.exe) <==",
                          "==> games/demo.7z (./demo.exe) <==", "==> games/packs/air.swc (library.swf) <==",
                          "==> games/packs/old.tar.gz (disk/menu.exe) <==",
                          "==> games/packs/pack.zip (inner/intro.exe) <==",
                          "==> games/packs/pack.zip (nested.zip/deep.swf) <=="], headings)
        # The same report, byte for byte, one at a time or eight: text and JSON,
        # and FILEs named beside the folder, one of them missing.
        for options in ([], ["--json"], ["-q"]):
            reports = {jobs: self.run_tindrel("-r", "-n", "-j", jobs, *options, "-o", "out", "games", "missing.exe",
                                              "games/a/game.exe") for jobs in ("1", "8")}
            self.assertEqual(reports["1"].stdout, reports["8"].stdout, options)
            self.assertEqual((1, 1), (reports["1"].returncode, reports["8"].returncode))
            if options == ["--json"]:
                self.assertEqual(12, len(json.loads(reports["8"].stdout)["files"]))
        shutil.rmtree(self.path("out"))
        self.assertEqual(result.stdout, self.run_tindrel("-r", "-j", "8", "-o", "out", "games").stdout)
        self.assertEqual(sorted(expected), self.written())
        report = json.loads(self.run_tindrel("-r", "-n", "--json", "-o", "out", "games").stdout)
        self.assertEqual(("games/packs/pack.zip", "nested.zip/deep.swf"),
                         (report["files"][-1]["path"], report["files"][-1]["member"]))
        self.assertIsNone(report["files"][0]["member"])

    def test_a_self_extracting_archive_is_a_program_too(self):
        # A projector with a zip after it: its own movie and the zip's member.
        host = fixtures.small_pe_host()
        own, stored = fixtures.movie(8, frames=4), fixtures.movie(9, frames=5)
        self.write("setup.exe", host + own + fixtures.zipped([("extra.swf", stored)], zipfile.ZIP_DEFLATED))
        result = self.run_tindrel("--archives", "-o", "out", "setup.exe")
        self.assertEqual((0, b""), (result.returncode, result.stderr))
        self.assertEqual(["setup/00000001.swf", "setup/extra/00000001.swf"], self.written())
        self.assertEqual((own, stored), (self.read("out/setup/00000001.swf"), self.read("out/setup/extra/00000001.swf")))

    def test_a_macos_projector_is_its_movie_file(self):
        movie = fixtures.movie(9, padding=300)
        # What follows its End tag, and a FileLength past it: playable, not
        # the largest complete one, and still the movie the projector plays.
        played = movie[:4] + struct.pack("<I", len(movie) + 40) + movie[8:] + bytes(40)
        for folder in ("Game.app", "games/cd/Quiz.app"):
            self.write(folder + "/Contents/Resources/movie.swf", played)
            self.write(folder + "/Contents/MacOS/" + folder[-8:-4], b"\xcf\xfa\xed\xfe" + bytes(4096))
        cases = [(["--main", "Game.app"], "Game.swf"),
                 (["--main", "-o", "named", "Game.app/"], "named/Game.swf"),
                 (["--main", "-o", "named2", "Game.app/Contents/Resources/movie.swf"], "named2/Game.swf"),
                 (["-r", "--main", "-o", "walked", "games"], "walked/cd/Quiz.swf"),
                 (["-r", "--main", "-o", "walked2", "games/cd/Quiz.app"], "walked2/Quiz.swf"),
                 (["--archives", "--main", "-o", "zipped", "Game.zip"], "zipped/Game/Game.swf")]
        self.write("Game.zip", fixtures.zipped([("Game.app/Contents/Resources/movie.swf", played)]))
        for options, main in cases:
            with self.subTest(options):
                self.run_tindrel(*options)
                self.assertEqual(played[:len(movie)], self.read(main))  # to its End tag
        # Its movies go where the projector's would, wherever the walk meets it.
        for options, movies in ((["-r", "-o", "all", "games"], "all/cd/Quiz/00000001.swf"),
                                (["-r", "-o", "own", "games/cd/Quiz.app"], "own/Quiz/00000001.swf")):
            self.run_tindrel(*options)
            self.assertEqual(played[:len(movie)], self.read(movies), options)
        report = json.loads(self.run_tindrel("-n", "--json", "Game.app").stdout)["files"][0]
        self.assertEqual(("Game.app/Contents/Resources/movie.swf", 1, "app", "playable"),
                         (report["path"], report["main"], report["main_by"], report["movies"][0]["state"]))

    def test_usage_and_walk_failures(self):
        self.write("games/a.exe", fixtures.small_pe_host() + fixtures.movie(8))
        self.write("games/secret.exe", b"MZ")
        os.chmod(self.path("games/secret.exe"), 0)
        no_folder = self.run_tindrel("-r", "games")
        self.assertEqual(2, no_folder.returncode)
        self.assertIn(b"-r needs an output folder", no_folder.stderr)
        dry = self.run_tindrel("-r", "-n", "--json-lines", "games")  # writes nothing: needs no folder
        self.assertNotIn(b"needs", dry.stderr)
        self.assertEqual(1, dry.stdout.count(b'"type":"movie"'))
        inside = self.run_tindrel("-r", "-o", "games/new/out", "games")
        self.assertEqual((1, b"tindrel: games: the output folder is inside it: choose one outside\n"),
                         (inside.returncode, inside.stderr))
        self.assertFalse(os.path.exists(self.path("games/new")))  # refused before anything is made
        if os.geteuid() != 0:  # root reads it all the same
            result = self.run_tindrel("-r", "-o", "out", "games")
            self.assertEqual((1, b"tindrel: games/secret.exe: Permission denied\n"), (result.returncode, result.stderr))
            self.assertEqual(["a/00000001.swf"], self.written())


    def test_many_jobs_on_few_workers_the_same_as_one_at_a_time(self):
        # Far more jobs than workers, so that each worker is handed many in
        # turn with their open files: folders of projectors, movies, files
        # without any, archives and a cut one, and FILEs named beside them.
        host = fixtures.small_pe_host()
        for n in range(300):
            movie = fixtures.movie(3 + n % 8, compressed=n % 2 == 1, frames=1 + n % 5)
            kind = n % 6
            name = "games/shelf%d/game%03d" % (n % 7, n)
            if kind < 3:
                self.write(name + ".exe", host + movie)
            elif kind == 3:
                self.write(name + ".swf", movie)
            elif kind == 4:
                self.write(name + ".dll", host)
            else:
                self.write(name + ".zip", fixtures.zipped([("game.exe", host + movie), ("extra.swf", movie)]))
        self.write("games/shelf3/cut.zip", fixtures.zipped([("x.exe", host * 3)])[:200])
        named = ["games/shelf%d/game%03d.exe" % (n % 7, n) for n in range(0, 60, 6)] + ["missing.exe"]
        for options in ([], ["--json"], ["--json-lines"]):
            runs = {jobs: self.run_tindrel("-r", "-n", "-j", jobs, *options, "-o", "out", *named, "games", *named)
                    for jobs in ("1", "2", "3")}
            for jobs in ("2", "3"):
                self.assertEqual(runs["1"].stdout, runs[jobs].stdout, (options, jobs))
                self.assertEqual((1, runs["1"].stderr), (runs[jobs].returncode, runs[jobs].stderr), (options, jobs))
        written = {}
        for jobs in ("1", "3"):
            result = self.run_tindrel("-r", "-j", jobs, "-o", "out-" + jobs, "games")
            self.assertEqual(1, result.returncode)  # the cut zip
            written[jobs] = self.written("out-" + jobs)
        self.assertEqual(written["1"], written["3"])
        self.assertEqual(300 // 6 * 5 + 300 // 6, len(written["3"]))  # every movie, and each zip's two

    def test_few_descriptors_the_same_as_one_at_a_time(self):
        # Workers, the reports they hold and the batches of open files they
        # are handed all take descriptors: under a low limit, -j 15 cuts
        # them to fit rather than lose files.
        host = fixtures.small_pe_host()
        for n in range(400):
            self.write("games/shelf%d/game%03d.exe" % (n % 4, n), host + fixtures.movie(3 + n % 8))
        one = self.run_tindrel("-r", "-n", "--json-lines", "-j", "1", "-o", "out", "games")
        self.assertEqual((0, b""), (one.returncode, one.stderr))
        for most in (64, 30):
            def few(most=most):
                resource.setrlimit(resource.RLIMIT_NOFILE, (most, most))
            many = subprocess.run([TINDREL, "-r", "-n", "--json-lines", "-j", "15", "-o", "out", "games"],
                                  cwd=self.folder, capture_output=True, timeout=120, preexec_fn=few)
            self.assertEqual((0, b"", one.stdout), (many.returncode, many.stderr, many.stdout), most)

    def workers_of(self, process):
        """The pids of tindrel's workers, once it has made one."""
        children = "/proc/%d/task/%d/children" % (process.pid, process.pid)
        for _ in range(200):
            time.sleep(0.05)
            with open(children) as f:
                workers = [int(pid) for pid in f.read().split()]
            if workers:
                return workers
        self.fail("tindrel made no worker")

    def test_workers_end_with_a_parent_ended_by_a_signal(self):
        # Ended on its own (kill, timeout), tindrel leaves no worker behind
        # reading and writing on.
        for n in range(3):
            self.write("slow/s%d.exe" % n, b"MZ" + b"FWS\x05\x20\0\0\0" * 3000000)
        process = subprocess.Popen([TINDREL, "-r", "-n", "-j", "3", "-o", "out", "slow"], cwd=self.folder,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        workers = self.workers_of(process)
        process.send_signal(signal.SIGTERM)
        self.assertEqual(-signal.SIGTERM, process.wait(60))
        def running(pid):
            try:
                with open("/proc/%d/stat" % pid) as f:
                    return f.read().rsplit(")", 1)[1].split()[0] != "Z"
            except FileNotFoundError:
                return False
        for _ in range(60):  # each has seconds of work left
            if not any(running(pid) for pid in workers):
                break
            time.sleep(0.05)
        self.assertFalse([pid for pid in workers if running(pid)])

    def test_a_worker_killed_mid_job_has_its_file_told_and_its_report_left_out(self):
        # Half a report would break the JSON Lines and tell half of a file:
        # the file is a failure instead, and the others go on in order.
        self.write("slow.exe", b"MZ" + b"FWS\x05\x20\0\0\0" * 3000000)
        for name in ("a.exe", "b.exe"):
            self.write(name, fixtures.small_pe_host() + fixtures.movie(8))
        process = subprocess.Popen([TINDREL, "--json-lines", "-n", "-j", "2", "slow.exe", "a.exe", "b.exe"],
                                   cwd=self.folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        workers = self.workers_of(process)
        os.kill(workers[0], signal.SIGKILL)  # the first made, which took the first job
        out, err = process.communicate(timeout=60)
        self.assertEqual(1, process.returncode)
        lines = [json.loads(line) for line in out.decode().splitlines()]
        reason = "the process that read it ended before it was done: its report is left out"
        self.assertEqual([("failure", "slow.exe", reason), ("file", "a.exe", None), ("file", "b.exe", None)],
                         [(line["type"], line["path"], line.get("reason")) for line in lines
                          if line["type"] in ("failure", "file")])
        self.assertEqual(["tindrel: slow.exe: " + reason], err.decode().splitlines())


class CollectionProgress(CollectionCase):
    def test_files_done_of_files_found_on_a_terminal(self):
        for n in range(12):  # mostly holes: large enough to be watched, and quick
            self.write("games/g%02d.exe" % n, fixtures.small_pe_host() + fixtures.movie(8))
            os.truncate(self.path("games/g%02d.exe" % n), 128 << 20)
        controller, terminal = pty.openpty()
        process = subprocess.Popen([TINDREL, "-r", "-j", "3", "--progress", "-n", "-o", "out", "games"],
                                   cwd=self.folder, stdout=subprocess.DEVNULL, stderr=terminal)
        os.close(terminal)
        shown = fixtures.read_terminal(controller)
        os.close(controller)
        self.assertEqual(0, process.wait(60))
        self.assertRegex(shown, rb"\rtindrel: \d+ of \d+ files, [\d.]+ of [\d.]+ GB, \d+ MB/s")
        self.assertIn(b"of 12 files", shown)
        self.assertTrue(shown.endswith(b"\r"), shown[-100:])  # cleared at the end
        self.assertNotIn(b"games/g00.exe:", shown)  # no line of a single file's own


class JsonLines(CollectionCase):
    def collection(self):
        host = fixtures.small_pe_host()
        self.write("games/a/game.exe", host + fixtures.movie(8))
        self.write("games/b/game.exe", host + fixtures.movie(9) + fixtures.movie(7)[:20])
        self.write("games/b/pack.zip", fixtures.zipped([("intro.exe", host + fixtures.movie(10, compressed=True)),
                                               ("notes.txt", b"no movie here")]))
        self.write("games/c/cut.zip", fixtures.zipped([("x.exe", host * 3)])[:200])  # a failure

    def lines(self, result):
        return [json.loads(line) for line in result.stdout.decode().splitlines()]

    def test_one_object_a_line_the_same_with_any_jobs(self):
        self.collection()
        runs = {jobs: self.run_tindrel("-r", "--json-lines", "-n", "-j", jobs, "-o", "out", "games")
                for jobs in ("1", "8")}
        self.assertEqual(runs["1"].stdout, runs["8"].stdout)
        lines = self.lines(runs["8"])
        kinds = [line["type"] for line in lines]
        self.assertEqual("summary", kinds[-1])
        movies = [line for line in lines if line["type"] == "movie"]
        self.assertEqual([("games/a/game.exe", None), ("games/b/game.exe", None), ("games/b/game.exe", None),
                          ("games/b/pack.zip", "intro.exe")], [(m["path"], m["member"]) for m in movies])
        self.assertEqual(["complete", "complete", "truncated", "complete"], [m["state"] for m in movies])
        failures = [line for line in lines if line["type"] == "failure"]
        self.assertTrue(failures and failures[0]["path"].startswith("games/c/cut.zip"), failures)
        files = [line for line in lines if line["type"] == "file"]
        summary = lines[-1]
        self.assertEqual((len(files), len(movies), len(failures), False),
                         (summary["files"], summary["movies"], summary["failures"], summary["ok"]))
        self.assertEqual(1, runs["8"].returncode)

    def test_many_machines_with_gnu_parallel(self):
        # The README's recipe: one file a job; local jobs stand for the hosts.
        self.collection()
        os.remove(self.path("games/c/cut.zip"))
        files = subprocess.run("find games -type f | LC_ALL=C sort", shell=True, cwd=self.folder, check=True,
                               capture_output=True).stdout
        merged = subprocess.run(["parallel", "--will-cite", "-S", "2/:,2/:", "--keep-order",
                                 TINDREL + " --json-lines --archives -o movies/{//} {}"], input=files,
                                cwd=self.folder, capture_output=True, timeout=120)
        self.assertEqual(0, merged.returncode, merged.stderr)
        whole = self.run_tindrel("-r", "--json-lines", "-o", "one-run", "games")
        self.assertEqual(0, whole.returncode, whole.stderr)

        def movies(result):
            return sorted((m["path"], m["member"] or "", m["offset"], m["sha256"] or "")
                          for m in self.lines(result) if m["type"] == "movie")
        self.assertEqual(movies(whole), movies(merged))
        self.assertEqual(4, len(movies(merged)))


class Unique(CollectionCase):
    def test_each_whole_movie_written_once(self):
        host = fixtures.small_pe_host()
        shared, other = fixtures.movie(8, frames=2), fixtures.movie(9)
        self.write("games/a/first.exe", host + shared)
        self.write("games/b/second.exe", host + other + shared)
        self.write("games/c/pack.zip", fixtures.zipped([("third.exe", host + shared)]))
        runs = {jobs: self.run_tindrel("-r", "--unique", "--json", "-j", jobs, "-o", "out-" + jobs, "games")
                for jobs in ("1", "8")}
        self.assertEqual(runs["1"].stdout.replace(b"out-1", b"out-8"), runs["8"].stdout)
        result = runs["8"]
        self.assertEqual((0, b""), (result.returncode, result.stderr))  # a duplicate is no failure
        self.assertEqual(["a/first/00000001.swf", "b/second/00000001.swf"], self.written("out-8"))
        movies = [m for f in json.loads(result.stdout)["files"] for m in f["movies"]]
        self.assertEqual([None, None, "out-8/a/first/00000001.swf", "out-8/a/first/00000001.swf"],
                         [m["duplicate_of"] for m in movies])
        self.assertEqual([True, True, False, False], [m["written"] for m in movies])
        text = self.run_tindrel("-r", "--unique", "-o", "out-text", "games").stdout.decode()
        self.assertIn(" same as out-text/a/first/00000001.swf\n", text)


def broken_zip(members):
    """A deflated zip of the members whose first member's data are broken
    just after its header, its central directory whole."""
    data = bytearray(fixtures.zipped(members, zipfile.ZIP_DEFLATED))
    start = 30 + len(members[0][0])  # the first local header, then the name
    data[start:start + 10] = b"\xff" * 10
    return bytes(data)


class HostileArchives(CollectionCase):
    def test_each_is_told_and_the_rest_goes_on(self):
        host = fixtures.small_pe_host()
        good = host + fixtures.movie(8)
        nested = fixtures.zipped([("game.exe", good)])
        for _ in range(8):  # deeper than archives are read
            nested = fixtures.zipped([("again.zip", nested)], zipfile.ZIP_STORED)
        cut = fixtures.zipped([("a.exe", good), ("b.exe", good + bytes(5000))])
        cases = {
            "bomb.zip": fixtures.zipped([("bomb.bin", bytes(200 << 20)), ("after.exe", good)]),
            "deep.zip": nested,
            "climb.zip": fixtures.zipped([("../../../escaped.exe", good), ("/abs/olute.exe", good),
                                 ("C:\\win\\dows.exe", good), ("\x1b[2J.exe", good)]),
            "cut.zip": cut[:len(cut) * 2 // 3],
            "many.tar": tarred([("m%05d" % i, b"x") for i in range(100000)], "w"),
            "broken.zip": broken_zip([("a.exe", good * 3), ("b.exe", good), ("c.exe", good)]),
        }
        for name, data in cases.items():
            self.write("hostile/" + name, data)
        self.write("staging/secret/game.exe", good)
        subprocess.run(["bsdtar", "--format", "zip", "--options", "zip:encryption=zipcrypt", "--passphrase", "x",
                        "-cf", self.path("hostile/secret.zip"), "-C", self.path("staging/secret"), "game.exe"],
                       check=True, capture_output=True)
        self.write("hostile/z-last.exe", good)
        started = time.monotonic()
        result = self.run_tindrel("-r", "--json", "-o", "out", "hostile", timeout=300)
        self.assertLess(time.monotonic() - started, 60)
        self.assertEqual(1, result.returncode)  # the cut archive is a failure
        report = json.loads(result.stdout)
        members = [(f["path"], f["member"]) for f in report["files"]]
        self.assertIn(("hostile/z-last.exe", None), members)  # the rest goes on
        self.assertIn(("hostile/bomb.zip", "after.exe"), members)
        # A member whose deflated data break hides none after it.
        self.assertIn(b"tindrel: hostile/broken.zip (a.exe): ZIP decompression failed", result.stderr)
        self.assertIn("broken/b/00000001.swf", self.written())
        self.assertIn("broken/c/00000001.swf", self.written())
        written = self.written()
        # Names that climb, are absolute or carry a drive stay inside DIR.
        self.assertTrue(all(not name.startswith("..") for name in written), written)
        self.assertIn("climb/escaped/00000001.swf", written)
        self.assertIn("climb/abs/olute/00000001.swf", written)
        self.assertIn("climb/C_/win/dows/00000001.swf", written)
        self.assertFalse(os.path.exists(os.path.join(self.folder, "escaped")))
        self.assertNotIn(b"\x1b", result.stderr)
        self.assertIn(b"tindrel: hostile/secret.zip (game.exe): encrypted\n", result.stderr)
        self.assertIn(("hostile/secret.zip", "game.exe"), members)  # listed, unread
        deep = [f for f in report["files"] if f["path"] == "hostile/deep.zip"]
        self.assertEqual(1, len(deep))  # read 4 deep, the rest scanned as a file
        self.assertEqual(4, deep[0]["member"].count("again.zip"))


def chance_starts(count):
    """Starts of movies that each ask the check to read far: work, and no movie."""
    return (b"FWS\x05" + struct.pack("<I", 1 << 20) + bytes(8)) * count


class BoundsPerFile(CollectionCase):
    def failures(self, result):
        return result.stderr.decode().splitlines()

    def test_one_bound_of_each_kind_for_a_file_and_all_it_holds(self):
        # Movies spread over many members, or over archives inside archives,
        # spend the bounds of the FILE named: one failure line each.
        movies = [fixtures.movie(8, frames=n, padding=60000) for n in range(1, 41)]
        big = [fixtures.movie(8, frames=n, padding=7 << 20) for n in range(1, 4)]
        inner = fixtures.zipped([("zeros.bin", bytes(400 << 20))])
        cases = [
            ("forty.zip", fixtures.zipped([("m%02d.swf" % n, m) for n, m in enumerate(movies)]), ["--max-output=64K"],
             "its movies' files would take more than 65536 bytes"),
            ("three.zip", fixtures.zipped([("m%d.swf" % n, m) for n, m in enumerate(big)]), [],
             "its movies' files would take more than %d bytes"),
            ("nested.zip", fixtures.zipped([("in.zip", fixtures.zipped([("m%d.swf" % n, m) for n, m in enumerate(big)]))]), [],
             "its movies' files would take more than %d bytes"),
            ("starts.zip", fixtures.zipped([("c%02d.bin" % n, chance_starts(65536)) for n in range(20)]), ["-n"],
             "its checks reached their bound of work"),
            # 1.2 GB of zeros in 3 KB: the third inner member passes what is left.
            ("zeros.zip", fixtures.zipped([("i%d.zip" % n, inner) for n in range(3)]), ["-n"],
             "zeros.zip (i2.zip/zeros.bin): larger than what is left of the bound of unpacking"),
        ]
        del inner
        for name, data, options, reason in cases:
            with self.subTest(name):
                self.write(name, data)
                size = len(data)
                output_bound = 65536 if options else 8 * size + (16 << 20)
                if "%d" in reason:
                    reason = reason % output_bound
                result = self.run_tindrel("--archives", "-o", "out", *options, name)
                self.assertEqual(1, result.returncode)
                failures = self.failures(result)
                self.assertEqual(1, len([f for f in failures if reason in f]), failures[:5])
                self.assertEqual(1, len(failures), failures[:5])
                written = sum(os.path.getsize(self.path("out/" + n)) for n in self.written())
                self.assertLessEqual(written, output_bound)
                os.remove(self.path(name))
                shutil.rmtree(self.path("out"), True)

    def test_countless_empty_members_stop_at_the_bound(self):
        out = io.BytesIO()
        with tarfile.open(fileobj=out, mode="w:xz") as archive:
            for n in range(100000):
                archive.addfile(tarfile.TarInfo("e%06d" % n), io.BytesIO(b""))
        self.write("empty.tar.xz", out.getvalue())
        result = self.run_tindrel("--archives", "-n", "--json-lines", "empty.tar.xz")
        self.assertEqual(1, result.returncode)
        # Each entry counts 16 KiB of the bound, 64 times the size plus 1 GiB.
        read = (64 * len(out.getvalue()) + (1 << 30)) // (16 << 10)
        self.assertEqual(["tindrel: empty.tar.xz (e%06d): the archive expands past its bound" % read],
                         self.failures(result))
        files = [line for line in result.stdout.decode().splitlines() if line.startswith('{"type":"file"')]
        self.assertEqual(read + 1, len(files))  # the last, unread, is told

    def test_a_movie_that_fills_the_output_bound_exactly_is_written(self):
        movie = fixtures.movie(8, padding=5000)
        self.write("game.exe", fixtures.small_pe_host() + movie)
        for bound, written in ((len(movie), True), (len(movie) - 1, False)):
            with self.subTest(bound):
                shutil.rmtree(self.path("out"), True)
                result = self.run_tindrel("-o", "out", "--max-output=%d" % bound, "game.exe")
                self.assertEqual((0 if written else 1), result.returncode, result.stderr)
                self.assertEqual(["game/00000001.swf"] if written else [], self.written())


class ArchiveMembers(CollectionCase):
    def test_a_member_too_large_to_read_does_not_hide_the_next(self):
        # Over 4 GiB of zeros in 4 MiB, then a movie: the zip's directory says how
        # large the first is, and it is passed over without being inflated.
        zeros, crc = zeros_deflated((4 << 30) + (64 << 20))
        movie = fixtures.movie(9, frames=3)
        self.write("bomb.zip", zip_of_deflated([("zeros.bin", zeros, (4 << 30) + (64 << 20), crc),
                                                deflated_member("game.swf", movie)]))
        del zeros
        result = self.run_tindrel("--archives", "-o", "out", "bomb.zip")
        self.assertEqual((1, b"tindrel: bomb.zip (zeros.bin): larger than the bound of 4294967296 bytes\n"),
                         (result.returncode, result.stderr))
        self.assertEqual(["bomb/game/00000001.swf"], self.written())
        self.assertEqual(movie, self.read("out/bomb/game/00000001.swf"))

    def test_no_two_members_share_a_folder(self):
        host = fixtures.small_pe_host()
        movies = [fixtures.movie(8, frames=n) for n in range(1, 6)]
        cases = [
            # A projector shipped beside its movie: the first keeps the stem.
            ("pair.zip", fixtures.zipped([("game.exe", host + movies[0]), ("game.swf", movies[1])]),
             {"pair/game/00000001.swf": movies[0], "pair/game.swf/00000001.swf": movies[1]}),
            # One name twice, then thrice.
            ("twice.tar", tarred([("cd/game.exe", host + movies[0]), ("cd/game.exe", host + movies[1]),
                                  ("cd/game.exe", host + movies[2])], "w"),
             {"twice/cd/game/00000001.swf": movies[0], "twice/cd/game.exe/00000001.swf": movies[1],
              "twice/cd/game.exe.2/00000001.swf": movies[2]}),
            # A folder's name, met first, is taken; a later file with that stem takes its whole name.
            ("folder.zip", fixtures.zipped([("intro/a.swf", movies[3]), ("intro.exe", host + movies[4])]),
             {"folder/intro/a/00000001.swf": movies[3], "folder/intro.exe/00000001.swf": movies[4]}),
            # A zip inside, then a member in its folder's place: the inner one's keeps it.
            ("nested.zip", fixtures.zipped([("a.zip", fixtures.zipped([("x.swf", movies[0])])), ("a/x.swf", movies[1])]),
             {"nested/a/x/00000001.swf": movies[0], "nested/a/x.swf/00000001.swf": movies[1]}),
            # A folder that would have a movie file's name in another member's folder.
            ("named.zip", fixtures.zipped([("x.swf", movies[2]), ("x/00000001.swf.bin", movies[3])]),
             {"named/x/00000001.swf": movies[2], "named/x/00000001.swf.bin/00000001.swf": movies[3]}),
        ]
        for name, data, expected in cases:
            with self.subTest(name):
                self.write(name, data)
                shutil.rmtree(self.path("out"), True)
                result = self.run_tindrel("--archives", "-o", "out", name)
                self.assertEqual((0, b""), (result.returncode, result.stderr))
                self.assertEqual(sorted(expected), self.written())
                for path, movie in expected.items():
                    self.assertEqual(movie, self.read("out/" + path), path)

    def test_folders_named_together_with_r_keep_apart_where_they_would_meet(self):
        host = fixtures.small_pe_host()
        movies = [fixtures.movie(8, frames=n) for n in range(1, 6)]
        self.write("cd1/setup.exe", host + movies[0])
        self.write("cd1/data/intro.exe", host + movies[1])
        self.write("cd2/setup.exe", host + movies[2])
        self.write("cd2/other.exe", host + movies[3])  # meets nothing: as it was
        self.write("setup.exe", host + movies[4])  # a FILE named beside them
        # A file beside a folder whose stem is its own: the folder claims its name only.
        self.write("cd2/x.exe", host + movies[0])
        self.write("cd2/x.d/y.exe", host + movies[1])
        expected = {"setup/00000001.swf": movies[0], "data/intro/00000001.swf": movies[1],
                    "setup.exe/00000001.swf": movies[2], "other/00000001.swf": movies[3],
                    "setup.exe.2/00000001.swf": movies[4], "x/00000001.swf": movies[0],
                    "x.d/y/00000001.swf": movies[1]}
        for jobs in ("1", "4"):
            with self.subTest(jobs=jobs):
                shutil.rmtree(self.path("out"), True)
                result = self.run_tindrel("-r", "-j", jobs, "-o", "out", "cd1", "cd2", "setup.exe")
                self.assertEqual((0, b""), (result.returncode, result.stderr))
                self.assertEqual(sorted(expected), self.written())
                for path, movie in expected.items():
                    self.assertEqual(movie, self.read("out/" + path), path)

    def test_an_archive_without_members_is_told_as_a_file(self):
        os.makedirs(self.path("staging/folder"))
        os.symlink("nowhere", self.path("staging/link"))
        subprocess.run(["bsdtar", "-cf", self.path("links.tar"), "-C", self.path("staging"), "folder", "link"],
                       check=True)
        out = io.BytesIO()
        with zipfile.ZipFile(out, "w") as archive:
            archive.writestr(zipfile.ZipInfo("empty/"), b"")
        self.write("folder.zip", out.getvalue())
        result = self.run_tindrel("--archives", "--json", "links.tar", "folder.zip")
        self.assertEqual((0, b""), (result.returncode, result.stderr))
        files = json.loads(result.stdout)["files"]
        self.assertEqual([("links.tar", None, 0, None), ("folder.zip", None, 0, None)],
                         [(f["path"], f["member"], f["found"], f["error"]) for f in files])

    def test_hard_links_in_an_image_are_no_members(self):
        movie = fixtures.movie(8)
        self.write("staging/cd/game.exe", fixtures.small_pe_host() + movie)
        os.link(self.path("staging/cd/game.exe"), self.path("staging/cd/again.exe"))
        self.bsdtar("cd.iso", "iso9660", "staging")
        report = json.loads(self.run_tindrel("--archives", "-n", "--json", "cd.iso").stdout)
        self.assertEqual(1, len(report["files"]), [f["member"] for f in report["files"]])
        self.assertEqual(1, report["files"][0]["found"])

    def test_a_header_that_cannot_be_read_is_told_and_the_archive_ends(self):
        # A tar whose second header's checksum is wrong: libarchive searches
        # on, a block at a time, each a failure, and the archive ends (the
        # harness's timeout stands for a run that would not).
        good = fixtures.small_pe_host() + fixtures.movie(8)
        data = bytearray(tarred([("a.exe", good), ("b.exe", good)], "w"))
        second = 512 + (len(good) + 511) // 512 * 512
        data[second] ^= 0x20
        self.write("damaged.tar", bytes(data))
        result = self.run_tindrel("--archives", "-n", "--json-lines", "damaged.tar", timeout=60)
        self.assertEqual(1, result.returncode)
        lines = [json.loads(line) for line in result.stdout.decode().splitlines()]
        self.assertEqual(("file", "a.exe", 1), (lines[1]["type"], lines[1]["member"], lines[1]["found"]))
        failures = [line["reason"] for line in lines if line["type"] == "failure"]
        self.assertTrue(failures and set(failures) == {"Damaged tar archive"}, failures)

    def test_a_members_failure_line_names_its_member(self):
        data = bytearray(fixtures.zipped([("good.swf", fixtures.movie(8)), ("bad.swf", fixtures.movie(9) * 20)]))
        at = data.find(b"bad.swf") + len("bad.swf") + 10
        data[at] ^= 0xFF  # its deflated bytes: a CRC or stream failure
        self.write("crc.zip", bytes(data))
        result = self.run_tindrel("--archives", "-n", "--json-lines", "crc.zip")
        self.assertEqual(1, result.returncode)
        failures = [json.loads(line) for line in result.stdout.decode().splitlines() if '"type":"failure"' in line]
        self.assertEqual([("crc.zip", "bad.swf")], [(f["path"], f["member"]) for f in failures])
        self.assertTrue(result.stderr.startswith(b"tindrel: crc.zip (bad.swf): "), result.stderr)


if __name__ == "__main__":
    fixtures.run_tests_of_tindrel(sys.modules[__name__])
