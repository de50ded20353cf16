"""The end-to-end tests' harness: runs the real Tindrel.exe under Wine through
the test driver, with an exact command line, and reads what the driver saw.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ARGS = None  # --tindrel, --driver, --prefix: set by main()
DIALOG_TITLE = "Select a projector (EXE) file"


def windows_path(path):
    """The path under which Wine's Z: drive shows a Linux path."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine_env(debug="-all"):
    env = dict(os.environ, WINEPREFIX=ARGS.prefix, WINEDEBUG=debug, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    env.pop("DISPLAY", None)
    return env


class Result:
    """What the driver saw: the dialog's and the box's texts, the exit status."""

    def __init__(self, output, log):
        self.dialog = self.box = None
        self.exit = None
        self.log = log
        self.output = output
        for line in output.splitlines():
            kind, _, rest = line.partition(" ")
            fields = dict(f.split("=", 1) for f in rest.split(" ") if "=" in f) if rest else {}
            if kind == "dialog":
                self.dialog = {k: bytes.fromhex(v).decode("cp1252") for k, v in fields.items()}
            elif kind == "box":
                self.box = {k: (bytes.fromhex(v).decode("cp1252") if k != "buttons" else v)
                            for k, v in fields.items()}
            elif line.startswith("exit="):
                self.exit = int(line[5:])


def run_tindrel(command_tail=None, command=None, cwd=None, dialog=None, hold=None, debug="-all"):
    """Starts Tindrel.exe with the exact command line `"<exe>" <tail>` (or `command`)."""
    if command is None:
        command = '"%s"' % windows_path(ARGS.tindrel) + ("" if command_tail is None else " " + command_tail)
    argv = ["wine", ARGS.driver, "--command", command.encode("cp1252").hex()]
    if cwd:
        argv += ["--cwd", windows_path(cwd)]
    if dialog:
        argv += ["--dialog", dialog if dialog == "cancel" else "type:" + dialog.encode("cp1252").hex()]
    if hold:
        argv += ["--hold", windows_path(hold)]
    # Files, not pipes: a Wine process started here may outlive the driver
    # and would hold a pipe open.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        subprocess.run(argv, env=wine_env(debug), stdout=out, stderr=err, stdin=subprocess.DEVNULL, timeout=120)
        out.seek(0)
        err.seek(0)
        result = Result(out.read().decode("latin-1"), err.read().decode("latin-1"))
    if result.exit is None:
        raise AssertionError("the driver saw no end of the run:\n" + result.output + result.log[-2000:])
    return result


def report(movies):
    """The box's text for (offset, version) pairs."""
    movies = list(movies)
    lines = "".join("%d ofs=%x ver=%d\r\n" % (n, o, v) for n, (o, v) in enumerate(movies, 1))
    return lines + "\r\nfound %d SWF files" % len(movies)


class ScratchCase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tindrel-e2e-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def write(self, name, data):
        path = os.path.join(self.folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def files(self, folder=None):
        return sorted(os.listdir(folder or self.folder))

    def assertNoBox(self, result):
        self.assertIsNone(result.box, result.output)
        self.assertEqual(0, result.exit)


def main():
    """Parses the harness's arguments, readies the prefix and runs the tests of __main__."""
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--tindrel", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--prefix", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.prefix = os.path.abspath(ARGS.prefix)
    subprocess.run([HERE + "/wine-prefix.sh", ARGS.prefix], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    # Lets +relay show the box's exact arguments, and nothing else of the run.
    subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\Debug", "/v", "RelayInclude", "/d",
                    "user32.MessageBoxA", "/f"], env=wine_env(), check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
