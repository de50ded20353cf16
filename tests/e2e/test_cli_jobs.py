"""tindrel -j against the real binary, where the environment makes its own
work fail: a full $TMPDIR, a file size limit, a closed standard output, a
low limit of open files under a deep tree, a limit of processes, and a
failure told before the workers' reports. In each, -j N must give -j 1's
report, files and exit status (its failure lines, which come as they
happen, in any order); and JSON Lines still come as each FILE is done.

Usage: test_cli_jobs.py --tindrel PATH [unittest arguments]
"""
import json
import os
import resource
import select
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixtures  # noqa: E402

TINDREL = None  # set by the arguments
NOBODY = 65534



class JobsCase(fixtures.ScratchCase):
    prefix = "tindrel-jobs-"

    def setUp(self):
        super().setUp()
        os.chmod(self.folder, 0o777)  # for the case run as another user

    def written(self, folder):
        files = {}
        for root, _, names in os.walk(self.path(folder)):
            for name in names:
                with open(os.path.join(root, name), "rb") as f:
                    files[os.path.relpath(os.path.join(root, name), self.path(folder))] = f.read()
        return files

    def collection(self):
        """FILEs and a folder of projectors, movies, a zip, a cut zip and a
        FILE of 600 movies, whose report is long."""
        host = fixtures.small_pe_host()
        self.write("a.exe", host + fixtures.movie(8) + fixtures.movie(9, compressed=True))
        self.write("b.swf", fixtures.movie(10))
        self.write("many.exe", host + b"".join(fixtures.movie(3 + n % 8, frames=1 + n % 5) for n in range(600)))
        for n in range(40):
            self.write("games/shelf%d/game%02d.exe" % (n % 3, n), host + fixtures.movie(3 + n % 8, frames=1 + n))
        self.write("games/pack.zip", fixtures.zipped([("intro.exe", host + fixtures.movie(7)), ("extra.swf", fixtures.movie(6))]))
        self.write("games/cut.zip", fixtures.zipped([("x.exe", host * 3)])[:200])
        return ["a.exe", "many.exe", "games", "missing.exe", "b.swf"]

    def deep_tree(self):
        """60 folders deep, each with two projectors."""
        host = fixtures.small_pe_host()
        folder = "deep"
        for depth in range(60):
            folder += "/d%02d" % depth
            for n in range(2):
                self.write("%s/g%d.exe" % (folder, n), host + fixtures.movie(3 + (depth + n) % 8))
        return ["a.exe", "deep"]

    def full_tmpdir(self):
        """A file system with no room left, for $TMPDIR; or none, where
        none can be mounted."""
        disk = self.path("tmp")
        os.mkdir(disk)
        if os.geteuid() != 0 or subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tindrel-test", disk],
                                               capture_output=True).returncode:
            return None
        self.addCleanup(subprocess.run, ["umount", disk])
        filler = os.open(os.path.join(disk, "filler"), os.O_WRONLY | os.O_CREAT)
        try:
            while os.write(filler, bytes(4096)):
                pass
        except OSError:
            pass
        os.close(filler)
        return disk

    def run_both(self, jobs, args, output="out", env=None, preexec=None, close_stdout=False):
        """The run with -j 1 and with -j jobs, each with its output folder
        fresh: (exit status, report, sorted failure lines, files) of each."""
        runs = []
        for count in ("1", jobs):
            if os.path.isdir(self.path(output)):
                shutil.rmtree(self.path(output))

            def start(preexec=preexec):
                if preexec:
                    preexec()
                if close_stdout:
                    os.close(1)
            result = subprocess.run([TINDREL, "-j", count, "-o", output] + args, cwd=self.folder, env=env,
                                    stdout=None if close_stdout else subprocess.PIPE, stderr=subprocess.PIPE,
                                    preexec_fn=start, timeout=120)
            files = self.written(output) if os.path.isdir(self.path(output)) else {}
            runs.append((result.returncode, result.stdout, sorted(result.stderr.splitlines()), files))
        return runs


def limit_file_size():  # as `ulimit -f`: the signal's default would end the process
    resource.setrlimit(resource.RLIMIT_FSIZE, (16384, 16384))
    signal.signal(signal.SIGXFSZ, signal.SIG_DFL)


def few_descriptors():
    resource.setrlimit(resource.RLIMIT_NOFILE, (80, 80))


def no_new_processes():  # as `ulimit -u 1`, which root is not held to
    if os.geteuid() == 0:
        os.setgroups([])
        os.setgid(NOBODY)
        os.setuid(NOBODY)
    resource.setrlimit(resource.RLIMIT_NPROC, (1, 1))


class SameAsOneAtATime(JobsCase):
    def test_where_the_environment_fails_the_jobs(self):
        cases = [
            # name, inputs, environment
            ("a full $TMPDIR", "collection", {"env": "full"}),
            ("a file size limit", "collection", {"preexec": limit_file_size}),
            ("standard output closed", "collection", {"close_stdout": True}),
            ("a deep tree under a low ulimit -n", "deep", {"preexec": few_descriptors}),
            # (LeakSanitizer, in the tests' build, would need a process of its own at the end.)
            ("no process can be made", "collection",
             {"preexec": no_new_processes, "env": dict(os.environ, LSAN_OPTIONS="detect_leaks=0")}),
            ("a failure told before the workers' reports", "collection", {"output": "regular"}),
        ]
        self.write("regular", b"")  # no folder can be made in it
        for name, inputs, how in cases:
            inputs = self.collection() if inputs == "collection" else self.deep_tree()
            how = dict(how)
            if how.get("env") == "full":
                disk = self.full_tmpdir()
                if not disk:
                    with self.subTest(name):
                        self.skipTest("mounting a small file system needs root")
                    continue
                how["env"] = dict(os.environ, TMPDIR=disk)
            for options in ([], ["--json"], ["--json-lines"]):
                with self.subTest(name, options=options):
                    one, many = self.run_both("4", ["-r"] + options + inputs, **how)
                    self.assertEqual(one[0], many[0], "exit status")
                    self.assertEqual(one[1], many[1], "report")
                    self.assertEqual(one[2], many[2], "failure lines")
                    self.assertEqual(sorted(one[3]), sorted(many[3]), "files")
                    self.assertEqual(one[3], many[3], "the files' bytes")
                    if one[1] and options == ["--json"]:
                        json.loads(one[1])
                    if one[1] and options == ["--json-lines"]:
                        lines = [json.loads(line) for line in one[1].splitlines()]
                        summary = lines[-1]
                        self.assertEqual(sum(line["type"] == "movie" for line in lines), summary["movies"])
                        self.assertEqual(sum(line["type"] == "failure" for line in lines), summary["failures"])

    def test_unique_keeps_the_run_s_first_copy_across_files(self):
        # Each FILE its own job: workers of their own would each keep a copy.
        host = fixtures.small_pe_host()
        shared = fixtures.movie(8, frames=3)
        names = []
        for n in range(6):
            names.append("copy%d.exe" % n)
            self.write(names[-1], host + fixtures.movie(3 + n) + shared)
        one, many = self.run_both("4", ["--unique", "--json"] + names)
        self.assertEqual(one, many)
        self.assertEqual(0, many[0])
        self.assertEqual(["copy0/00000001.swf", "copy0/00000002.swf"] +
                         ["copy%d/00000001.swf" % n for n in range(1, 6)], sorted(many[3]))


class Streaming(JobsCase):
    def holding(self, process, name):
        """The worker of process that has name open, once there is one."""
        for _ in range(2000):
            with open("/proc/%d/task/%d/children" % (process.pid, process.pid)) as f:
                workers = [int(pid) for pid in f.read().split()]
            for pid in workers:
                try:
                    fds = os.listdir("/proc/%d/fd" % pid)
                    if any(os.readlink("/proc/%d/fd/%s" % (pid, fd)).endswith("/" + name) for fd in fds):
                        return pid
                except OSError:
                    pass
            time.sleep(0.005)
        self.fail("no worker took " + name)

    def slow(self, name):
        """Holes to scan for seconds."""
        with open(self.path(name), "wb") as f:
            f.write(b"MZ")
            f.truncate(16 << 30)

    def test_json_lines_come_as_each_file_and_those_before_are_done(self):
        self.write("a.exe", fixtures.small_pe_host() + fixtures.movie(8))
        self.write("b.swf", fixtures.movie(9))
        self.slow("slow.exe")
        process = subprocess.Popen([TINDREL, "--json-lines", "-n", "-j", "2", "a.exe", "slow.exe", "b.swf"],
                                   cwd=self.folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        slow = self.holding(process, "slow.exe")
        os.kill(slow, signal.SIGSTOP)  # it stays in the middle of its file
        shown = b""
        while b'{"type":"file"' not in shown:
            ready, _, _ = select.select([process.stdout], [], [], 60)
            self.assertTrue(ready, "a.exe's lines did not come while slow.exe was read")
            more = os.read(process.stdout.fileno(), 65536)
            self.assertTrue(more, "the report ended before a.exe's lines")
            shown += more
        self.assertIsNone(process.poll())
        lines = [json.loads(line) for line in shown.splitlines()]
        self.assertEqual([("movie", "a.exe"), ("file", "a.exe")], [(line["type"], line["path"]) for line in lines])
        os.kill(slow, signal.SIGKILL)
        out, err = process.communicate(timeout=60)
        rest = [json.loads(line) for line in out.splitlines()]
        self.assertEqual([("failure", "slow.exe"), ("movie", "b.swf"), ("file", "b.swf"), ("summary", None)],
                         [(line["type"], line.get("path")) for line in rest])
        self.assertEqual((3, 2, 1), (rest[-1]["files"] + 1, rest[-1]["movies"], rest[-1]["failures"]))

    def test_a_hangup_ignored_at_start_stays_ignored(self):
        # As under nohup: the terminal's hangup reaches every process of the run.
        self.write("a.exe", fixtures.small_pe_host() + fixtures.movie(8))
        for name in ("slow1.exe", "slow2.exe"):
            with open(self.path(name), "wb") as f:
                f.truncate(2 << 30)
        process = subprocess.Popen([TINDREL, "-q", "-j", "2", "-o", "out", "a.exe", "slow1.exe", "slow2.exe"],
                                   cwd=self.folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   start_new_session=True,
                                   preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
        self.holding(process, "slow1.exe")
        os.killpg(process.pid, signal.SIGHUP)
        out, err = process.communicate(timeout=120)
        self.assertEqual((0, b"", b""), (process.returncode, out, err))
        self.assertEqual(["00000001.swf"], os.listdir(self.path("out/a")))


if __name__ == "__main__":
    fixtures.run_tests_of_tindrel(sys.modules[__name__])
