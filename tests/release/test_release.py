"""The release is reproducible and usable: scripts/release.sh, run in two
fresh copies of this checkout in different folders, gives the same bytes
(the executables, the web page and SHA256SUMS); the .deb would install here and, unpacked,
runs and shows its manual page; both carry the licence (the .deb as Debian's
machine-readable copyright file, the zip with Windows line endings, like its
README); the sums check as a user checks them.

Usage: test_release.py
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

ROOT = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
VERSION = "6.0.0.0"
COPYRIGHT = "Copyright (c) 2026 the Tindrel authors"


def copy_checkout(target):
    """This checkout's files as they are now (tracked, and new ones not
    ignored), with its git folder, so that the copy has the same commit."""
    files = subprocess.run(["git", "ls-files", "-z", "-co", "--exclude-standard"], cwd=ROOT, check=True,
                           capture_output=True).stdout.split(b"\0")
    for name in filter(None, (f.decode() for f in files)):
        source = os.path.join(ROOT, name)
        if os.path.isfile(source):
            os.makedirs(os.path.dirname(os.path.join(target, name)), exist_ok=True)
            shutil.copy2(source, os.path.join(target, name))
    shutil.copytree(os.path.join(ROOT, ".git"), os.path.join(target, ".git"), symlinks=True)


class Release(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="tindrel-release-")
        cls.copies = [os.path.join(cls.scratch, "one"), os.path.join(cls.scratch, "two", "deeper", "down")]
        env = dict(os.environ)
        env.pop("SOURCE_DATE_EPOCH", None)  # the commit's time, in both
        # The web page's libraries are built once, for both copies.
        env["TINDREL_WEB_DEPS"] = os.path.join(ROOT, "build", "web-deps")
        for copy in cls.copies:
            copy_checkout(copy)
            subprocess.run(["scripts/release.sh"], cwd=copy, env=env, check=True, stdout=subprocess.DEVNULL)
        cls.dist = os.path.join(cls.copies[0], "dist")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, True)

    def read(self, copy, name):
        with open(os.path.join(copy, name), "rb") as f:
            return f.read()

    def test_two_builds_give_the_same_bytes(self):
        for name in ("build/release/windows/Tindrel.exe", "build/release/native/tindrel",
                     "build/release/web/page/index.html", "dist/SHA256SUMS"):
            self.assertEqual(self.read(self.copies[0], name), self.read(self.copies[1], name), name)
        sums = self.read(self.copies[0], "dist/SHA256SUMS").decode().split()
        self.assertEqual(["Tindrel-%s-win32.zip" % VERSION, "tindrel_%s_amd64.deb" % VERSION,
                          "Tindrel-%s-web.zip" % VERSION, "tindrel-%s.tar.gz" % VERSION], sums[1::2])

    def test_a_user_checks_the_downloads(self):
        check = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=self.dist, capture_output=True, text=True)
        self.assertEqual(0, check.returncode, check.stdout + check.stderr)
        self.assertEqual(4, check.stdout.count(": OK\n"))

    def test_debian_package_installs_and_runs(self):
        deb = os.path.join(self.dist, "tindrel_%s_amd64.deb" % VERSION)
        depends = subprocess.run(["dpkg-deb", "-f", deb, "Depends"], check=True, capture_output=True,
                                 text=True).stdout
        self.assertIn("zlib1g", depends)
        self.assertIn("liblzma5 (>= 5.4.0)", depends)
        # What apt would do with it on this machine, without doing it.
        simulated = subprocess.run(["apt-get", "install", "-s", "--no-install-recommends", deb],
                                   capture_output=True, text=True)
        self.assertIn("Inst tindrel", simulated.stdout, simulated.stdout + simulated.stderr)
        root = os.path.join(self.scratch, "root")
        subprocess.run(["dpkg", "-x", deb, root], check=True)
        self.assertEqual(sorted(["usr/bin/tindrel", "usr/share/man/man1/tindrel.1.gz",
                                "usr/share/doc/tindrel/copyright"]),
                         sorted(os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs))
        version = subprocess.run([root + "/usr/bin/tindrel", "--version"], capture_output=True, text=True)
        self.assertEqual((0, "tindrel %s\n" % VERSION), (version.returncode, version.stdout))
        manual = subprocess.run(["man", "-P", "cat", "tindrel"], capture_output=True, text=True,
                                env=dict(os.environ, MANPATH=root + "/usr/share/man", MANWIDTH="80"))
        self.assertEqual(0, manual.returncode, manual.stderr)
        self.assertIn("TINDREL(1)", manual.stdout)
        self.assertIn("tindrel [OPTION]... FILE...", manual.stdout)

    def test_debian_package_carries_the_licence(self):
        deb = os.path.join(self.dist, "tindrel_%s_amd64.deb" % VERSION)
        listed = subprocess.run(["dpkg-deb", "-c", deb], check=True, capture_output=True, text=True).stdout
        entry = [line for line in listed.splitlines() if line.endswith(" ./usr/share/doc/tindrel/copyright")]
        self.assertEqual(1, len(entry), listed)
        self.assertTrue(entry[0].startswith("-rw-r--r-- root/root "), entry[0])
        root = os.path.join(self.scratch, "licence-root")
        subprocess.run(["dpkg", "-x", deb, root], check=True)
        copyright = self.read(root, "usr/share/doc/tindrel/copyright").decode()
        self.assertTrue(copyright.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"), copyright)
        paragraphs = copyright.rstrip("\n").split("\n\n")
        self.assertIn("Upstream-Name: tindrel", paragraphs[0].split("\n"))
        self.assertIn("Files: *\nCopyright: 2026 the Tindrel authors\nLicense: Expat", paragraphs)
        # The stand-alone paragraph, its indent and " ." undone, is LICENSE's
        # text below the copyright line: the whole of it, word for word.
        standalone = [p.split("\n")[1:] for p in paragraphs if p.startswith("License: Expat\n")]
        self.assertEqual(1, len(standalone), copyright)
        self.assertEqual([], [line for line in standalone[0] if not line.startswith(" ") or line == " "])
        text = "".join("\n" if line == " ." else line[1:] + "\n" for line in standalone[0])
        licence = self.read(self.copies[0], "LICENSE").decode()
        self.assertEqual(licence.split(COPYRIGHT + "\n\n", 1)[1], text)
        self.assertIn("Permission is hereby granted, free of charge", text)

    def test_windows_zip(self):
        with zipfile.ZipFile(os.path.join(self.dist, "Tindrel-%s-win32.zip" % VERSION)) as archive:
            self.assertEqual(["Tindrel.exe", "README.txt", "LICENSE.txt"], archive.namelist())
            self.assertEqual(self.read(self.copies[0], "build/release/windows/Tindrel.exe"), archive.read("Tindrel.exe"))
            readme = archive.read("README.txt")
            licence = archive.read("LICENSE.txt")
        self.assertTrue(readme.startswith(b"Tindrel %s\r\n" % VERSION.encode()))
        for words in (b"Drop a projector", b"00000001.swf", b"never overwrites"):
            self.assertIn(words, readme)
        self.assertIn(b"\r\n" + COPYRIGHT.encode() + b"\r\n", licence)
        self.assertIn(b"Permission is hereby granted, free of charge", licence)
        for text in (readme, licence):
            self.assertEqual(text.count(b"\n"), text.count(b"\r\n"))
            self.assertNotIn(b"\r\r", text)

    def test_web_zip(self):
        with zipfile.ZipFile(os.path.join(self.dist, "Tindrel-%s-web.zip" % VERSION)) as archive:
            self.assertEqual(["index.html", "README.txt", "LICENSE.txt"], archive.namelist())
            page = archive.read("index.html")
            readme = archive.read("README.txt")
        self.assertEqual(self.read(self.copies[0], "build/release/web/page/index.html"), page)
        # Nothing of the machine that built it: no path of its folders.
        for copy in self.copies:
            self.assertNotIn(copy.encode(), page)
        self.assertNotIn(self.scratch.encode(), page)
        self.assertTrue(readme.startswith(b"Tindrel %s, the web page\r\n" % VERSION.encode()))
        self.assertIn(b"nothing leaves your computer", readme)

    def test_source_tarball_is_the_commit(self):
        listed = subprocess.run(["tar", "tzf", os.path.join(self.dist, "tindrel-%s.tar.gz" % VERSION)],
                                check=True, capture_output=True, text=True).stdout.split()
        committed = subprocess.run(["git", "ls-files"], cwd=self.copies[0], check=True, capture_output=True,
                                   text=True).stdout.split()
        self.assertEqual(sorted("tindrel-%s/%s" % (VERSION, f) for f in committed),
                         sorted(f for f in listed if not f.endswith("/")))


if __name__ == "__main__":
    unittest.main(argv=sys.argv, verbosity=2)
