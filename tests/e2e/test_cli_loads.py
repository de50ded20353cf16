"""What each movie loads, against the real tindrel binary: real movies made
to name files, by an ActionScript 2 constant pool and by an ActionScript 3
string pool; those names found beside the FILE, in its zip and under -r's
folder, and never outside; and the bundle --bundle writes.

Usage: test_cli_loads.py --tindrel PATH [unittest arguments]
"""
import io
import json
import os
import struct
import sys
import tomllib
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixtures  # noqa: E402

TINDREL = None  # set by the arguments
REAL_MOVIES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "real-movies")


def tag(code, data):
    return struct.pack("<HI", code << 6 | 63, len(data)) + data


def with_tags(swf, tags):
    """The real movie with tags put before its End tag, stored as "CWS"."""
    plain = fixtures.recompressed(swf, b"FWS")
    assert plain[-2:] == b"\x00\x00"
    body = plain[8:-2] + tags + plain[-2:]
    return fixtures.recompressed(plain[:4] + struct.pack("<I", 8 + len(body)) + body, b"CWS")


def constant_pool(names):
    """A DoAction (12) whose ConstantPool holds names, then a Push of the first."""
    pool = struct.pack("<H", len(names)) + b"".join(n + b"\x00" for n in names)
    push = b"\x96" + struct.pack("<H", 2) + b"\x08\x00"
    return tag(12, b"\x88" + struct.pack("<H", len(pool)) + pool + push + b"\x00")


def abc_strings(names):
    """A DoABC (82), lazy, unnamed, whose string pool holds names."""
    strings = b"".join(bytes([len(n)]) + n for n in names)
    abc = b"\x10\x00\x2e\x00" + b"\x00\x00\x00" + bytes([len(names) + 1]) + strings + b"\x00" * 8
    return tag(82, struct.pack("<I", 1) + b"\x00" + abc)


def as2_movie(real, names):
    return with_tags(real["soundmanager2.swf"], constant_pool(names))


def as3_movie(real, names):
    return with_tags(real["ZeroClipboard.swf"], abc_strings(names))


class LoadsCase(fixtures.ScratchCase):
    def setUp(self):
        super().setUp()
        self.real = fixtures.real_movies(REAL_MOVIES)

    def movies(self, *args):
        run = self.run_tindrel("--json", *args)
        self.assertIn(run.returncode, (0, 1), run.stderr)
        return run, [m for f in json.loads(run.stdout)["files"] for m in f["movies"]]

    def loads(self, *args):
        """Each file's (path, member) and its first movie's loads, as name: found."""
        run = self.run_tindrel("--json", *args)
        self.assertEqual(run.returncode, 0, run.stderr)
        return {(f["path"], f["member"]): {l["name"]: l["found"] for l in f["movies"][0]["loads"]}
                for f in json.loads(run.stdout)["files"] if f["movies"]}

    def test_names_found_beside_the_file_and_never_outside(self):
        outside = self.write("outside.swf", self.real["Moxie.swf"])
        self.write("secret/key.xml", b"<secret/>")
        os.makedirs(self.path("game"))
        os.symlink("../outside.swf", self.path("game/link.swf"))
        os.symlink("../secret", self.path("game/linked"))
        names = [b"level2.swf", b"data/config.xml", b"../outside.swf", outside.encode(), b"link.swf",
                 b"linked/key.xml", b"data/../../outside.swf", b"http://example.com/game.swf", b"_level1",
                 b"holder"]
        self.write("game/game.swf", as2_movie(self.real, names))
        self.write("game/level2.swf", b"not checked: a name is found by its file")
        self.write("game/music.swf", as3_movie(self.real, [b"assets/music.mp3", b"Loader", b"flash.display"]))
        self.write("game/assets/music.mp3", b"ID3")
        found = self.loads("-n", "game/game.swf", "game/music.swf")
        self.assertEqual(found[("game/game.swf", None)], {
            "level2.swf": "game/level2.swf", "data/config.xml": None, "../outside.swf": None,
            outside: None, "link.swf": None, "linked/key.xml": None, "data/../../outside.swf": None,
            "http://example.com/game.swf": None})
        self.assertEqual(found[("game/music.swf", None)], {"assets/music.mp3": "game/assets/music.mp3"})
        text = self.run_tindrel("-n", "game/game.swf").stdout.decode()
        self.assertRegex(text, r"1 ofs=0 ver=8 complete .* loads 8 files, 7 missing\n")

    def test_names_found_in_the_same_zip_and_under_the_walked_folder(self):
        game = as2_movie(self.real, [b"level2.swf", b"data/config.xml", b"../shared/sounds.swf"])
        music = as3_movie(self.real, [b"assets/music.mp3"])
        archive = io.BytesIO()
        with zipfile.ZipFile(archive, "w") as z:
            # The movie before what it names: the members are listed first.
            z.writestr("pack/game.swf", game)
            z.writestr("pack/level2.swf", b"level")
            z.writestr("pack/music.swf", music)
            z.writestr("pack/assets/music.mp3", b"ID3")
            z.writestr("shared/sounds.swf", b"sounds")
        self.write("games.zip", archive.getvalue())
        self.write("level2.swf", b"beside the zip, not in it")
        found = self.loads("-n", "--archives", "games.zip")
        self.assertEqual(found[("games.zip", "pack/game.swf")], {
            "level2.swf": "pack/level2.swf", "data/config.xml": None, "../shared/sounds.swf": "shared/sounds.swf"})
        self.assertEqual(found[("games.zip", "pack/music.swf")], {"assets/music.mp3": "pack/assets/music.mp3"})
        # Under -r, anywhere beneath the folder walked; alone, only beneath the FILE's.
        self.write("root/a/game.swf", game)
        self.write("root/a/data/config.xml", b"<config/>")
        self.write("root/shared/sounds.swf", b"sounds")
        found = self.loads("-n", "-r", "root")
        self.assertEqual(found[("root/a/game.swf", None)], {
            "level2.swf": None, "data/config.xml": "root/a/data/config.xml",
            "../shared/sounds.swf": "root/shared/sounds.swf"})
        found = self.loads("-n", "root/a/game.swf")
        self.assertEqual(found[("root/a/game.swf", None)]["../shared/sounds.swf"], None)

    def test_a_movie_that_is_not_whole_lists_nothing(self):
        game = as2_movie(self.real, [b"level2.swf"])
        self.write("cut.swf", game[:len(game) // 2])
        _, movies = self.movies("-n", "cut.swf")
        self.assertEqual((movies[0]["state"], movies[0]["loads"]), ("truncated", None))

    def bundle(self, path):
        with zipfile.ZipFile(self.path(path)) as z:
            return {i.filename: z.read(i) for i in z.infolist()}, [i.filename for i in z.infolist()]

    def test_bundle(self):
        game = as2_movie(self.real, [b"level2.swf", b"data/config.xml", b"levels/three.swf", b"../up.swf",
                                     b"http://example.com/game.swf"])
        host = fixtures.projector(fixtures.small_pe_host(), [game])
        self.write("game/game.exe", host[0])
        self.write("game/level2.swf", b"two")
        self.write("game/data/config.xml", b"<config/>")
        self.write("up.swf", b"up")
        run = self.run_tindrel("--bundle", "-o", "out", "game/game.exe")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("bundle: out/game.ruf\n", run.stdout.decode())
        members, order = self.bundle("out/game.ruf")
        self.assertEqual(order, ["ruffle-bundle.toml", "content/game.swf", "content/data/config.xml",
                                 "content/level2.swf", "missing.txt"])
        toml = tomllib.loads(members["ruffle-bundle.toml"].decode())
        self.assertEqual(toml, {"bundle": {"name": "game", "url": "file:///game.swf"}})
        self.assertEqual(members["content/game.swf"], game)
        self.assertEqual(members["content/level2.swf"], b"two")
        self.assertEqual(members["content/data/config.xml"], b"<config/>")
        self.assertEqual(members["missing.txt"].decode().splitlines(),
                         ["levels/three.swf", "../up.swf", "http://example.com/game.swf"])
        # Made again, the same bytes, in another time zone too; never over a file.
        run = self.run_tindrel("--bundle", "-o", "again", "--json", "game/game.exe",
                               env=dict(os.environ, TZ="JST-9"))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(json.loads(run.stdout)["files"][0]["bundle"], "again/game.ruf")
        self.assertEqual(self.read("again/game.ruf"), self.read("out/game.ruf"))
        # Its bytes count against the output bound, as the movies' do.
        run = self.run_tindrel("--bundle", "--main", "--max-output=%d" % (len(game) + 10), "-o", "small",
                               "game/game.exe")
        self.assertEqual(run.returncode, 1)
        self.assertEqual(len(run.stderr.decode().splitlines()), 1, run.stderr)
        self.assertIn("--max-output", run.stderr.decode())
        self.assertEqual(os.listdir(self.path("small")), ["game.swf"])
        self.write("beside/game.swf", game)
        self.write("beside/game.ruf", b"mine")
        run = self.run_tindrel("--bundle", "beside/game.swf")
        self.assertEqual(run.returncode, 1)
        self.assertIn("beside/game.ruf: exists, left as it is", run.stderr.decode())
        self.assertEqual(self.read("beside/game.ruf"), b"mine")

    def test_bundle_of_a_zips_member(self):
        game = as2_movie(self.real, [b"level2.swf"])
        archive = io.BytesIO()
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("game.swf", game)
            z.writestr("level2.swf", b"two")
        self.write("games.zip", archive.getvalue())
        run = self.run_tindrel("--bundle", "--archives", "-o", "out", "games.zip")
        self.assertEqual(run.returncode, 0, run.stderr)
        members, order = self.bundle("out/games/game.ruf")
        self.assertEqual(order, ["ruffle-bundle.toml", "content/game.swf", "content/level2.swf"])
        self.assertEqual((members["content/game.swf"], members["content/level2.swf"]), (game, b"two"))

    def test_bundles_of_a_zips_movies_unpack_its_members_within_one_bound(self):
        # 24 movies that each load the same 100 MiB of zeros: their bundles
        # together may unpack one bound's worth (a GiB and a little), not
        # 24 times it; each bundle left is told, and every movie and the
        # member itself are read all the same.
        movies = [as2_movie(self.real, [b"zeros.xml", b"m%d" % n + b".txt"]) for n in range(24)]
        with zipfile.ZipFile(self.path("games.zip"), "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
            for n, game in enumerate(movies):
                z.writestr("g%02d.swf" % n, game)
            with z.open("zeros.xml", "w") as member:
                for _ in range(100):
                    member.write(bytes(1 << 20))
        run = self.run_tindrel("--bundle", "--archives", "--json", "-o", "out", "games.zip")
        self.assertEqual(run.returncode, 1, run.stderr)
        report = json.loads(run.stdout)["files"]
        bundles = [f["bundle"] for f in report if f["member"].endswith(".swf")]
        failures = run.stderr.decode().splitlines()
        self.assertEqual(len(failures), bundles.count(None), failures)
        self.assertTrue(0 < bundles.count(None) < 24, bundles)
        for line in failures:
            self.assertRegex(line, r"^tindrel: games\.zip \(zeros\.xml\): (larger than what is left of the bound of "
                                   r"unpacking: \d+ bytes|the bound of unpacking was reached)$")
        members, _ = self.bundle(next(b for b in bundles if b))
        self.assertEqual(len(members["content/zeros.xml"]), 100 << 20)
        self.assertEqual(len([f for f in report if f["movies"]]), 24)
        self.assertIn("zeros.xml", [f["member"] for f in report])


if __name__ == "__main__":
    fixtures.run_tests_of_tindrel(sys.modules[__name__])
