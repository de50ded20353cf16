"""End-to-end tests with what users' machines throw at the tool: files held
by other programs, odd paths, huge and broken inputs, full or read-only
folders. Whatever arrives, the run must not crash, must overwrite nothing
and must end with exit status 0: with the report box, or silently."""
import os
import random
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixtures  # noqa: E402
from harness import ScratchCase, main, report, run_tindrel, windows_path  # noqa: E402

GiB = 1 << 30


def host_with_movie(version=8):
    return fixtures.projector(fixtures.small_pe_host(), [fixtures.movie(version)])


class Hostile(ScratchCase):
    def assertReportFor(self, data, result, folder=None):
        """The box shows the model's report and the movies are on disk."""
        text, movies = fixtures.expected_report(data)
        self.assertEqual(0, result.exit, result.output)
        self.assertIsNotNone(result.box, result.output)
        self.assertEqual(text, result.box["text"])
        for number, (offset, length) in enumerate(movies, 1):
            path = os.path.join(folder or self.folder, "%08X.swf" % number)
            self.assertEqual(data[offset:offset + length], self.read(path), path)

    def test_projector_held_open_for_writing_by_another_program(self):
        data, _ = host_with_movie()
        path = self.write("held.exe", data)
        self.assertNoBox(run_tindrel(windows_path(path), hold=path))
        self.assertEqual(["held.exe"], self.files())
        self.assertReportFor(data, run_tindrel(windows_path(path)))  # once it is released

    def test_folder_instead_of_a_file(self):
        os.mkdir(os.path.join(self.folder, "movies.exe"))
        self.assertNoBox(run_tindrel(windows_path(self.folder + "/movies.exe")))

    def test_path_length_limits(self):
        data, _ = host_with_movie()
        base = windows_path(self.folder) + "\\"
        for length, opens in ((259, True), (260, True), (261, False), (262, False)):
            name = "p" * (length - len(base) - 4) + ".exe"
            path = self.write(name, data)
            result = run_tindrel(windows_path(path))
            if opens:
                self.assertReportFor(data, result)
                os.remove(self.folder + "/00000001.swf")
            else:
                self.assertNoBox(result)
            os.remove(path)
        self.assertEqual([], self.files())

    def test_folder_leaving_no_room_for_the_output_path(self):
        # The folder's path has 251 characters: the projector's (257) opens,
        # but no output path fits the 264-byte scratch with its zero.
        base = windows_path(self.folder) + "\\"
        folder = os.path.join(self.folder, "f" * (251 - len(base)))
        data, offsets = fixtures.projector(fixtures.small_pe_host(), [fixtures.movie(8), fixtures.movie(9)])
        path = self.write(folder + "/a.exe", data)
        self.assertEqual(257, len(windows_path(path)))
        result = run_tindrel(windows_path(path))
        self.assertEqual(report(zip(offsets, [8, 9])), result.box["text"])
        self.assertEqual(["a.exe"], self.files(folder))

    def test_six_hundred_movies(self):
        movies = [fixtures.movie(1 + i % 10) for i in range(600)]
        data, _ = fixtures.projector(fixtures.small_pe_host(), movies)
        path = self.write("many.exe", data)
        result = run_tindrel(windows_path(path))
        self.assertReportFor(data, result)
        text = result.box["text"]
        self.assertLess(len(text), 8192)
        self.assertTrue(text.endswith("\r\n\r\nfound 600 SWF files"))
        lines = text.split("\r\n")[:-2]
        self.assertTrue(all(re.fullmatch(r"\d+ ofs=[0-9a-f]+ ver=\d+", line) for line in lines))
        self.assertEqual(601, len(self.files()))

    def test_every_output_name_already_taken(self):
        data, offsets = fixtures.projector(fixtures.small_pe_host(), [fixtures.movie(8)] * 3)
        path = self.write("intro.exe", data)
        self.write("00000001.swf", b"one")
        self.write("00000002.swf", b"")
        os.mkdir(os.path.join(self.folder, "00000003.swf"))
        result = run_tindrel(windows_path(path))
        self.assertEqual(report(zip(offsets, [8] * 3)), result.box["text"])
        self.assertEqual(b"one", self.read(self.folder + "/00000001.swf"))
        self.assertEqual(b"", self.read(self.folder + "/00000002.swf"))
        self.assertEqual([], os.listdir(self.folder + "/00000003.swf"))

    def sparse(self, name, size, pieces):
        """A file of `size` bytes that takes no disk but for `pieces` {offset: bytes}."""
        path = os.path.join(self.folder, name)
        with open(path, "wb") as f:
            f.truncate(size)
            for offset, piece in pieces.items():
                f.seek(offset)
                f.write(piece)
        return path

    def test_sizes_that_do_not_fit_the_count_end_silently(self):
        # 4 GiB + 1 would read as 1 byte, 4 GiB - 1 would make size + 1 wrap.
        for size in (4 * GiB + 1, 4 * GiB - 1):
            path = self.sparse("big.exe", size, {2: fixtures.movie(8)})
            self.assertNoBox(run_tindrel(windows_path(path)))
            os.remove(path)
        self.assertEqual([], self.files())

    def test_projector_of_one_and_a_half_gigabytes(self):
        size = 3 * GiB // 2
        # The compressed movie declares more than it holds: written to the last byte.
        first, last = fixtures.movie(8), fixtures.movie(10, compressed=True, padding=3000)
        path = self.sparse("huge.exe", size, {0: b"MZ", 100: first, size - len(last): last})
        result = run_tindrel(windows_path(path))
        self.assertEqual(report([(100, 8), (size - len(last), 10)]), result.box["text"])
        self.assertEqual(first, self.read(self.folder + "/00000001.swf"))
        self.assertEqual(last, self.read(self.folder + "/00000002.swf"))

    def test_random_bytes_of_many_sizes(self):
        rng = random.Random(20261222)
        for size in (0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 15, 16, 255, 4096, 65537, 1 << 20, 3 << 20):
            data = bytearray(rng.getrandbits(8) for _ in range(min(size, 4096)))
            data = (data * (size // 4096 + 1))[:size] if size > 4096 else data
            for _ in range(size // 50000 + (1 if size > 8 else 0)):  # some plausible starts too
                o = rng.randrange(0, size - 3)
                data[o:o + 4] = rng.choice([b"FWS", b"CWS"]) + bytes([rng.randrange(0, 12)])
            data = bytes(data)
            path = self.write("r%d.exe" % size, data)
            self.assertReportFor(data, run_tindrel(windows_path(path)))
            for name in self.files():
                os.remove(os.path.join(self.folder, name))

    def test_truncated_movies(self):
        whole = fixtures.movie(9, compressed=True, padding=2000)
        host = fixtures.small_pe_host()
        for cut in (1, 3, 4, 5, 7, 8, 9, len(whole) // 2, len(whole) - 1):
            data = host + whole[:cut]
            path = self.write("cut.exe", data)
            self.assertReportFor(data, run_tindrel(windows_path(path)))
            for name in self.files():
                os.remove(os.path.join(self.folder, name))


class UnwritableFolders(ScratchCase):
    """Small file systems of the tests' own; skipped where mounting is not allowed."""

    def mount(self, options):
        folder = os.path.join(self.folder, "fs")
        os.mkdir(folder)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tindrel-test", folder],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("this machine lets no test mount a file system")
        self.addCleanup(subprocess.run, ["umount", "-l", folder])
        return folder

    def test_full_file_system(self):
        folder = self.mount("size=512k")
        movies = [fixtures.movie(8, padding=120000) for _ in range(3)]
        data, offsets = fixtures.projector(fixtures.small_pe_host(), movies)
        path = self.write(folder + "/big.exe", data)  # about 370 KiB of the 512
        result = run_tindrel(windows_path(path))
        self.assertEqual(report(zip(offsets, [8] * 3)), result.box["text"])
        self.assertEqual(0, result.exit)
        written = [self.read(os.path.join(folder, n)) for n in self.files(folder) if n.endswith(".swf")]
        self.assertLess(sum(map(len, written)), sum(map(len, movies)))  # the disk did fill
        for got, movie in zip(written, movies):
            self.assertEqual(movie[:len(got)], got)  # what was written is the movie's start

    def test_read_only_folder(self):
        folder = self.mount("size=1m")
        data, offsets = host_with_movie(7)
        path = self.write(folder + "/intro.exe", data)
        subprocess.run(["mount", "-o", "remount,ro", folder], check=True)
        result = run_tindrel(windows_path(path))
        self.assertEqual(report([(offsets[0], 7)]), result.box["text"])
        self.assertEqual(0, result.exit)
        self.assertEqual(["intro.exe"], self.files(folder))


if __name__ == "__main__":
    main()
