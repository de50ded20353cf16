"""Hostile inputs against the real tindrel binary: inputs made to cost it
work, output or time without end, inputs that are not files, interruptions
in the middle of a copy. Each case is scaled down to run in seconds; its
time limit is generous for a slow 2-core machine and still far below what
the unbounded behaviour would take.

Usage: test_cli_hostile.py --tindrel PATH [unittest arguments]
"""
import json
import lzma
import os
import pty
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixtures  # noqa: E402

TINDREL = None  # set by the arguments
MiB = 1 << 20
MAX_LENGTH = 0x7FFFFFFF



def walking_body(tag_length=0x7FFFFF00):
    """The start of a body that walks on: a rectangle of no bits, the frame
    fields, then one long tag whose body holds all that follows."""
    return b"\x00" + b"\x00\x18\x01\x00" + struct.pack("<HI", 77 << 6 | 0x3F, tag_length)


def header(signature, version, length):
    return signature + bytes([version]) + struct.pack("<i", length)


def long_walks(size, spacing):
    """FWS starts every `spacing` bytes, each of whose walks would run to the
    input's end: one long tag holds all the later starts."""
    unit = (header(b"FWS", 10, MAX_LENGTH) + walking_body()).ljust(spacing, b"\x11")
    return b"MZ" + unit * (size // spacing)


def show_frames(size, spacing):
    """FWS starts `spacing` bytes apart with ShowFrame tags between them.
    Each start's header and fields read as tags too (46 57: a tag of 6
    bytes; 48 00: one of 8), so every walk runs on to the input's end."""
    rectangle = b"\x48" + bytes(5)  # 9-bit fields
    unit = header(b"FWS", 10, MAX_LENGTH) + rectangle + b"\x00\x18\x01\x00"
    unit += b"\x40\x00" * ((spacing - len(unit)) // 2)
    return b"MZ" + unit * (size // spacing)


def shared_deflate(starts, zeros):
    """CWS starts, each a few bytes of stored deflate blocks nested in the
    one before, that all run into one deflate stream of `zeros` zero bytes:
    every start inflates the whole of it."""
    tail = zlib.compressobj(1, zlib.DEFLATED, -15)
    chunk = bytes(16 * MiB)
    stream = b"".join(tail.compress(chunk) for _ in range(zeros // len(chunk))) + tail.flush()
    nested = b""
    for _ in range(starts):
        content = walking_body() + nested
        block = b"\x00" + struct.pack("<HH", len(content), len(content) ^ 0xFFFF)  # stored, not the last
        nested = header(b"CWS", 10, MAX_LENGTH) + b"\x78\x01" + block + content
    return b"MZ" + nested + stream


def lzma_bombs(count, zeros):
    """ZWS movies whose small LZMA data decode to `zeros` bytes each, their
    in one tag: each is a whole movie, and costs all of that to check."""
    body = walking_body(zeros) + bytes(zeros)
    options = {"id": lzma.FILTER_LZMA1, "lc": 3, "lp": 0, "pb": 2, "dict_size": 1 << 20}
    data = lzma.compress(body, format=lzma.FORMAT_RAW, filters=[options])
    properties = bytes([(2 * 5 + 0) * 9 + 3]) + struct.pack("<I", 1 << 20)
    bomb = header(b"ZWS", 13, 8 + len(body)) + struct.pack("<I", len(data)) + properties + data
    return b"MZ" + bomb * count


class HostileCase(fixtures.ScratchCase):
    prefix = "tindrel-hostile-"
    timeout = 60


class BoundedWork(HostileCase):
    def test_checks_stay_close_to_linear(self):
        cases = [
            ("long tags holding every later start", long_walks(16 * MiB, 1024)),
            ("ShowFrame tags between starts", show_frames(2 * MiB, 4096)),
            ("CWS starts sharing one deflate stream", shared_deflate(64, 32 * MiB)),
            ("ZWS bombs", lzma_bombs(512, 16 * MiB)),
        ]
        for name, data in cases:
            with self.subTest(name):
                self.write("hostile.img", data)
                started = time.monotonic()
                result = self.run_tindrel("--check", "--max-version=255", "-n", "--json", "hostile.img")
                seconds = time.monotonic() - started
                self.assertLess(seconds, 10, name)
                movies = json.loads(result.stdout)["files"][0]["movies"]
                states = [m["state"] for m in movies]
                self.assertGreater(len(movies), 60, name)
                # Once the bound is reached, every later movie is unchecked, none damaged.
                first = next(i for i, m in enumerate(movies) if m["state_detail"] and "bound" in m["state_detail"])
                self.assertEqual([None] * (len(movies) - first), states[first:], name)
                self.assertNotIn(None, states[:first], name)
                self.assertEqual((1, 1), (result.returncode, result.stderr.count(b"\n")), result.stderr)
                self.assertIn(b"tindrel: hostile.img: its checks reached their bound of work", result.stderr)

    def test_real_movies_are_far_from_the_bound(self):
        # A projector that is nearly all movie: the bound follows the file's size.
        real = fixtures.real_movies(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build",
                                                 "real-movies"))
        movies = [fixtures.recompressed(swf, kind) for swf in real.values() for kind in (b"FWS", b"CWS")]
        data, _ = fixtures.projector(fixtures.small_pe_host(), movies)
        self.write("game.exe", data)
        result = self.run_tindrel("--check", "--max-version=255", "-n", "--json", "game.exe")
        self.assertEqual((0, b""), (result.returncode, result.stderr))
        self.assertEqual(["complete"] * len(movies), [m["state"] for m in json.loads(result.stdout)["files"][0]["movies"]])


class BoundedOutput(HostileCase):
    def amplifier(self, size):
        """Starts every 8 bytes, each declaring 2 GiB: each would be written
        up to the input's end (without the check, which would stop at its
        own bound)."""
        return self.write("amp.img", b"MZ" + header(b"FWS", 10, MAX_LENGTH) * (size // 8))

    def test_each_file_has_an_output_bound(self):
        size = os.path.getsize(self.amplifier(512 * 1024))
        cases = [([], 8 * size + 16 * MiB), (["--max-output=100K"], 100 * 1024),
                 (["--max-output=1M"], MiB)]
        for options, bound in cases:
            with self.subTest(options):
                shutil.rmtree(self.path("out"), True)
                result = self.run_tindrel("--no-check", "-o", "out", *options, "amp.img")
                self.assertEqual(1, result.returncode)
                self.assertEqual(65536, result.stdout.count(b" ofs="))  # the report goes on
                self.assertEqual(1, result.stderr.count(b"\n"), result.stderr[:500])
                self.assertIn(b"tindrel: amp.img: its movies' files would take more than %d bytes" % bound,
                              result.stderr)
                written = [os.path.getsize(self.path("out/amp/" + n)) for n in self.files_under("out/amp")]
                self.assertLessEqual(sum(written), bound)
                self.assertGreater(sum(written) + 512 * 1024, bound)  # it stops only at the bound
                # The files written are the first movies, each whole.
                self.assertEqual(["%08X.swf" % n for n in range(1, len(written) + 1)], self.files_under("out/amp"))
        for bad in ("", "ten", "-1", "5X", "99999999999999999999", "20000000T"):
            result = self.run_tindrel("--max-output=" + bad, "amp.img")
            self.assertEqual(2, result.returncode, bad)
            self.assertIn(b"--max-output takes a size", result.stderr)

    def test_no_more_files_once_the_disk_is_full(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a small file system needs root")
        disk = self.path("disk")
        os.mkdir(disk)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tindrel-test", disk]).returncode:
            self.skipTest("no tmpfs to mount here")
        self.addCleanup(subprocess.run, ["umount", disk])
        self.amplifier(256 * 1024)
        result = self.run_tindrel("--no-check", "-o", "disk", "--max-output=0", "amp.img")
        self.assertEqual(1, result.returncode)
        lines = result.stderr.splitlines()
        self.assertEqual(1, len(lines), result.stderr[:500])
        self.assertTrue(lines[0].endswith(b": No space left on device"), lines[0])
        written = self.files_under("disk/amp")
        self.assertEqual(["%08X.swf" % n for n in range(1, len(written) + 1)], written)
        for n, name in enumerate(written):  # the ones there are whole
            self.assertEqual(256 * 1024 + 2 - 2 - 8 * n, os.path.getsize(self.path("disk/amp/" + name)))


class NoCutFile(HostileCase):
    def large_movie(self):
        """A movie start whose 1 GiB of holes take a while to copy (damaged:
        its End tag comes first)."""
        path = self.path("big.img")
        with open(path, "wb") as f:
            f.write(b"MZ" + header(b"FWS", 10, MAX_LENGTH))
            f.truncate(1 << 30)
        return path

    def copying(self, process):
        """Waits until process has its movie's file open; 0 once it ended first."""
        fds = "/proc/%d/fd" % process.pid
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and process.poll() is None:
            try:
                targets = [os.readlink(os.path.join(fds, fd)) for fd in os.listdir(fds)]
            except OSError:
                targets = []
            if any(self.folder in t and "big.img" not in t for t in targets):
                return 1
            time.sleep(0.001)
        return 0

    def test_interrupted_copy_leaves_no_movie_name(self):
        self.large_movie()
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(number):
                process = subprocess.Popen([TINDREL, "--keep-damaged", "--max-output=0", "big.img"], cwd=self.folder,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                           preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
                self.assertEqual(1, self.copying(process))
                process.send_signal(number)
                self.assertEqual(-number, process.wait(30))
                self.assertEqual(["big.img"], os.listdir(self.folder))

    def test_file_size_limit_fails_the_movie_and_goes_on(self):
        small = fixtures.movie(8)
        self.write("intro.exe", fixtures.small_pe_host() + fixtures.movie(9, padding=9000) + small)

        def limit_file_size():  # as `ulimit -f 4`: the signal's default would end the process
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
        result = self.run_tindrel("intro.exe", preexec_fn=limit_file_size)
        self.assertEqual((1, b"tindrel: 00000001.swf: File too large\n"), (result.returncode, result.stderr))
        self.assertEqual(["00000002.swf", "intro.exe"], sorted(os.listdir(self.folder)))
        with open(self.path("00000002.swf"), "rb") as f:
            self.assertEqual(small, f.read())


class NotFiles(HostileCase):
    def test_inputs_that_are_not_files_are_refused_unread(self):
        os.mkfifo(self.path("fifo"))  # no writer: opening it to read would wait for ever
        cases = [(self.path("fifo"), b"not a regular file or block device"),
                 ("/dev/null", b"not a regular file or block device"),
                 ("/proc/self/environ", b"its size is not known: it says 0 bytes but holds more"),
                 (self.folder, b"Is a directory")]
        for path, reason in cases:
            with self.subTest(path):
                result = self.run_tindrel("-n", path, timeout=3)
                self.assertEqual((1, b"tindrel: %s: %s\n" % (path.encode(), reason), b""),
                                 (result.returncode, result.stderr, result.stdout))
        self.assertTrue(stat.S_ISFIFO(os.stat(self.path("fifo")).st_mode))
        self.assertEqual(0, self.run_tindrel("-n", self.write("empty.exe", b"")).returncode)  # truly empty

    def test_block_device(self):
        if os.geteuid() != 0 or not shutil.which("losetup"):
            self.skipTest("a loop device needs root and losetup")
        data = fixtures.small_pe_host() + fixtures.movie(8) + bytes(4096)
        image = self.write("disk.img", data.ljust(64 * 1024, b"\0"))
        made = subprocess.run(["losetup", "--find", "--show", "--read-only", image], capture_output=True, text=True)
        if made.returncode:
            self.skipTest("no loop device here: " + made.stderr.strip())
        device = made.stdout.strip()
        self.addCleanup(subprocess.run, ["losetup", "--detach", device])
        result = self.run_tindrel("--check", "-o", "out", device)
        self.assertEqual((0, b""), (result.returncode, result.stderr))
        self.assertEqual(b"1 ofs=%x ver=8 complete 550x400 24fps 1f\n\nfound 1 SWF files\n" % len(fixtures.small_pe_host()),
                         result.stdout)
        with open(self.path("out/%s/00000001.swf" % os.path.basename(device)), "rb") as f:
            self.assertEqual(fixtures.movie(8), f.read())

    def test_file_that_shrinks_while_read(self):
        path = self.path("shrinking.img")
        with open(path, "wb") as f:
            f.truncate(64 << 30)  # holes: read fast, and far more than a test would wait for
        controller, terminal = pty.openpty()
        process = subprocess.Popen([TINDREL, "-n", "--progress", "shrinking.img"], cwd=self.folder,
                                   stdout=subprocess.PIPE, stderr=terminal)
        os.close(terminal)
        try:
            os.read(controller, 100)  # the first progress line: the size has been read
            os.truncate(path, 0)
            output, _ = process.communicate(timeout=30)
            shown = fixtures.read_terminal(controller)
        finally:
            os.close(controller)
        self.assertEqual(1, process.returncode)
        self.assertIn(b"tindrel: shrinking.img: the file ended while it was read\r\n", shown)
        self.assertEqual(b"\nfound 0 SWF files\n", output)


class Folders(HostileCase):
    def test_absolute_and_empty_output_folders(self):
        data = fixtures.small_pe_host() + fixtures.movie(8)
        self.write("intro.exe", data)
        absolute = self.path("deep/er/out")
        result = self.run_tindrel("-o", absolute, "intro.exe")
        self.assertEqual((0, b""), (result.returncode, result.stderr))
        self.assertEqual(["00000001.swf"], os.listdir(absolute + "/intro"))
        result = self.run_tindrel("-o", "", "intro.exe")
        self.assertEqual(2, result.returncode)
        self.assertIn(b"--output-dir takes a folder", result.stderr)
        self.write("file", b"")
        result = self.run_tindrel("-o", self.path("file/sub"), "intro.exe")
        self.assertEqual((1, b"tindrel: %s: Not a directory\n" % self.path("file/sub").encode()),
                         (result.returncode, result.stderr))


if __name__ == "__main__":
    fixtures.run_tests_of_tindrel(sys.modules[__name__])
