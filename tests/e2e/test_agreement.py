"""The two programs agree: on the same inputs, tindrel and Tindrel.exe under
Wine list the same movies and write the same files.

Usage: test_agreement.py --tindrel EXE --driver EXE --prefix DIR --native PATH
"""
import filecmp
import os
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixtures  # noqa: E402
import harness  # noqa: E402
from harness import ScratchCase, run_tindrel, windows_path  # noqa: E402

NATIVE = None


def inputs():
    """Named inputs that exercise the rules: real code, nested movies, the end.
    None starts a movie in its first two bytes, which only tindrel examines."""
    real, _ = fixtures.projector(fixtures.wine_pe("notepad.exe"),
                                 [fixtures.movie(8), fixtures.movie(10, compressed=True, padding=3000),
                                  fixtures.movie(6, frames=3)])
    nested = bytearray(fixtures.small_pe_host() + fixtures.movie(9, padding=400) + bytes(64))
    nested[0x300:0x308] = b"CWS\x07" + struct.pack("<I", 5000)  # inside the movie, running past the end
    nested[-7:] = b"FWS\x05\x10\x00\x00"  # its FileLength ends on the zero after the input
    many = bytearray(b"\x90" * (600 * 16 + 16))
    for i in range(600):  # more lines than the box holds
        many[2 + 16 * i:10 + 16 * i] = b"FWS" + bytes([1 + i % 10]) + struct.pack("<I", 16)
    return {"real.exe": real, "nested.exe": bytes(nested), "many.exe": bytes(many),
            "empty.exe": b"", "player.exe": fixtures.small_pe_host()}


class Agreement(ScratchCase):
    def test_same_movies_and_same_files(self):
        for name, data in inputs().items():
            with self.subTest(name):
                exe_folder, native_folder = self.folder + "/exe/" + name, self.folder + "/native/" + name
                os.makedirs(exe_folder)
                os.makedirs(native_folder)
                for folder in (exe_folder, native_folder):
                    with open(os.path.join(folder, name), "wb") as f:
                        f.write(data)
                box = run_tindrel(windows_path(os.path.join(exe_folder, name))).box["text"]
                # Tindrel.exe's versions and no check; no input here starts a movie at offset 0 or 1.
                native = subprocess.run([NATIVE, "--max-version=10", "--no-check", name], cwd=native_folder,
                                        capture_output=True, timeout=60)
                self.assertEqual(0, native.returncode, native.stderr)
                shown = box.replace("\r\n", "\n") + "\n"
                if name == "many.exe":
                    # The box lists the first movies, as many as fit; tindrel lists them all.
                    lines, summary = shown.rsplit("\n\n", 1)
                    self.assertTrue(native.stdout.decode().startswith(lines + "\n"))
                    self.assertTrue(native.stdout.decode().endswith("\n\n" + summary))
                    self.assertIn(b"\n600 ofs=", native.stdout)
                else:
                    self.assertEqual(shown, native.stdout.decode(), name)
                self.assertEqual(sorted(os.listdir(exe_folder)), sorted(os.listdir(native_folder)))
                _, mismatch, errors = filecmp.cmpfiles(exe_folder, native_folder, os.listdir(exe_folder),
                                                       shallow=False)
                self.assertEqual(([], []), (mismatch, errors), name)


if __name__ == "__main__":
    native_at = sys.argv.index("--native")
    NATIVE = os.path.abspath(sys.argv[native_at + 1])
    del sys.argv[native_at:native_at + 2]
    if not os.path.exists(NATIVE):
        sys.exit("no %s: build the native command line first (cmake --preset native)" % NATIVE)
    harness.main()
