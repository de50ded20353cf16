"""What a file without movies is, against the real tindrel binary: real
Windows programs that are no installer nor archive get no note, and real
archives and installers, made here with the tools Debian has or taken
from clamav's tests, get theirs.

Usage: test_cli_kinds.py --tindrel PATH [unittest arguments]
"""
import io
import json
import os
import shutil
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixtures  # noqa: E402

TINDREL = None  # set by the arguments
REAL_PROGRAMS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "real-programs")

ZIP, CAB, SEVEN_ZIP = "a zip archive with compressed members", "a cab archive", "a 7z archive"
RAR, NSIS, INSTALLSHIELD = "a RAR archive", "an NSIS installer", "an InstallShield installer"


def note(what, offset):
    return "no whole movie; it holds the signature of %s at ofs=%x" % (what, offset)


class Pipe(io.RawIOBase):
    """A stream that can be written only, as a pipe."""
    def __init__(self):
        super().__init__()
        self.written = bytearray()

    def writable(self):
        return True

    def write(self, data):
        self.written += data
        return len(data)


class KindCase(fixtures.ScratchCase):
    prefix = "tindrel-kinds-"

    def notes(self, paths):
        """tindrel -n --json over the paths: the notes of each, by path."""
        result = subprocess.run([TINDREL, "-n", "--json"] + list(paths), cwd=self.folder, capture_output=True,
                                timeout=300)
        self.assertEqual((0, b""), (result.returncode, result.stderr))
        files = json.loads(result.stdout)["files"]
        return {path: report["notes"] for path, report in zip(paths, files)}

    def tool(self, *command):
        """Runs a tool in the test's folder; the test is skipped where the tool is not."""
        if not shutil.which(command[0]):
            self.skipTest("%s is not installed (scripts/install-deps.sh installs it)" % command[0])
        subprocess.run(command, cwd=self.folder, check=True, capture_output=True, timeout=300)


class RealPrograms(KindCase):
    def test_programs_that_hold_no_archive_get_no_note(self):
        paths = fixtures.real_programs(REAL_PROGRAMS)
        # Squirrel's Setup.exe does carry a zip, of Update.exe, and a WiX
        # extension a cabinet of its library.
        expected = {name: [] for name in paths}
        expected["electron-winstaller@5.4.4/package/vendor/Setup.exe"] = [note(ZIP, 0x2AEB0)]
        expected["electron-winstaller@5.4.4/package/vendor/WixNetFxExtension.dll"] = [note(CAB, 0x4618)]
        found = self.notes(list(paths.values()))
        self.assertEqual(expected, {name: found[path] for name, path in paths.items()})

    def test_clamav_packed_programs_archives_and_installers(self):
        files = fixtures.clamav_test_files(REAL_PROGRAMS)
        if files is None:
            self.skipTest("apt-get source has no %s here" % fixtures.CLAMAV_SOURCE[0])
        expected = {name: [] for name in files}  # packed programs, documents, mail, other archives
        expected.update({
            "clam-nsis.exe": [note(NSIS, 0xB400)],
            "clam-v2.rar": [note(RAR, 0)], "clam-v3.rar": [note(RAR, 0)],
            "clam.7z": [note(SEVEN_ZIP, 0)], "clam.cab": [note(CAB, 0)],
            "clam.zip": [note(ZIP, 0)], "clam.bz2.zip": [note(ZIP, 0)], "clam.d64.zip": [note(ZIP, 0)],
            "clam.impl.zip": [note(ZIP, 0)],
            # Setup programs that carry InstallShield cabinets, and a cab of the engine.
            "clam_IScab_ext.exe": [note(INSTALLSHIELD, 0x1C46D), note(CAB, 0x7458C)],
            "clam_IScab_int.exe": [note(INSTALLSHIELD, 0x1C229), note(CAB, 0x733B9)],
            # Setup programs with InstallShield's stream of files.
            "clam_ISmsi_ext.exe": [note(INSTALLSHIELD, 0xDF869)],
            "clam_ISmsi_int.exe": [note(INSTALLSHIELD, 0xDF869)],
        })
        self.assertIn("clam-upx.exe", files)
        found = self.notes(list(files.values()))
        self.assertEqual(expected, {name: found[path] for name, path in files.items()})


class MadeArchives(KindCase):
    def setUp(self):
        super().setUp()
        # Content that compresses, and no movie.
        with open(self.path("game.dat"), "wb") as f:
            f.write(b"".join(b"frame %06d of a game without Flash\n" % i for i in range(3000)))

    def check(self, name, what, offset=0):
        self.assertEqual([note(what, offset)], self.notes([name])[name], name)

    def test_zip_as_its_tools_write_it(self):
        self.tool("zip", "-q", "-9", "game.zip", "game.dat")
        self.check("game.zip", ZIP)
        # Written to a pipe: sizes and CRC in descriptors after each member's data.
        piped = Pipe()
        with zipfile.ZipFile(piped, "w", zipfile.ZIP_DEFLATED) as z:
            with z.open("game.dat", "w") as member:
                member.write(b"data " * 1000)
        unseekable = bytes(piped.written)
        self.assertTrue(unseekable[6] & 8)
        with open(self.path("streamed.zip"), "wb") as f:
            f.write(unseekable)
        self.check("streamed.zip", ZIP)
        # A self-extractor: a program, then the zip, its offsets from its own start.
        with open(self.path("sfx.exe"), "wb") as f:
            f.write(fixtures.small_pe_host())
            with open(self.path("game.zip"), "rb") as z:
                f.write(z.read())
        self.check("sfx.exe", ZIP, len(fixtures.small_pe_host()))

    def test_7z_from_7_zip_and_bsdtar(self):
        seven_zip = "7zz" if shutil.which("7zz") else "7z"  # Debian's 7zip, or p7zip
        self.tool(seven_zip, "a", "-bd", "game.7z", "game.dat")
        self.check("game.7z", SEVEN_ZIP)
        self.tool("bsdtar", "--format", "7zip", "-cf", "bsdtar.7z", "game.dat")
        self.check("bsdtar.7z", SEVEN_ZIP)

    def test_cab_from_gcab(self):
        self.tool("gcab", "-c", "-z", "game.cab", "game.dat")
        self.check("game.cab", CAB)

    def test_nsis_installer_from_makensis(self):
        with open(self.path("game.nsi"), "w") as f:
            f.write('OutFile "setup.exe"\nRequestExecutionLevel user\nSection\nSetOutPath $TEMP\n'
                    'File game.dat\nSectionEnd\n')
        self.tool("makensis", "-V1", "game.nsi")
        with open(self.path("setup.exe"), "rb") as f:
            data = f.read()
        first_header = data.find(b"\xEF\xBE\xAD\xDENullsoftInst") - 4
        self.assertEqual(0, first_header % 512)  # where NSIS's own program looks for it
        self.check("setup.exe", NSIS, first_header)


if __name__ == "__main__":
    fixtures.run_tests_of_tindrel(sys.modules[__name__])
