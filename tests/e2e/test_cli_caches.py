"""Browser caches against the real tindrel binary: a real movie as the body
of an entry of each kind (Chromium's simple and blockfile caches, Firefox's
cache2, Internet Explorer's index.dat), stored plain, gzip-encoded and
br-encoded; its source_url, its bytes, and --by-url placing it; and Flash
Player's saved games.

Usage: test_cli_caches.py --tindrel PATH [unittest arguments]
"""
import ctypes
import gzip
import json
import os
import struct
import sys
import tomllib
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixtures  # noqa: E402
import test_cli_loads  # noqa: E402

TINDREL = None  # set by the arguments
REAL_MOVIES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "real-movies")

SIMPLE_MAGIC = bytes.fromhex("305C72A71B6DFBFC")
SIMPLE_EOF = bytes.fromhex("D8410D97456FFAF4")
SWF_HEADERS = b"HTTP/1.1 200\0content-type:application/x-shockwave-flash\0"


def brotli(data):
    """data Brotli-encoded by Debian's libbrotli (libbrotli-dev)."""
    lib = ctypes.CDLL("libbrotlienc.so.1")
    lib.BrotliEncoderCompress.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_size_t, ctypes.c_char_p,
                                          ctypes.POINTER(ctypes.c_size_t), ctypes.c_char_p]
    out = ctypes.create_string_buffer(len(data) + 1024)
    size = ctypes.c_size_t(len(out))
    assert lib.BrotliEncoderCompress(9, 22, 0, len(data), data, ctypes.byref(size), out) == 1
    return out.raw[:size.value]


def simple_entry(key, body, headers=SWF_HEADERS + b"\0", wide=True):
    """A Chromium simple cache "_0" file, as the notes' worked example."""
    pad = b"\0" * 4 if wide else b""
    def eof(size):
        return SIMPLE_EOF + struct.pack("<III", 1, 0, size) + pad
    return SIMPLE_MAGIC + struct.pack("<III", 5, len(key), 0) + pad + key + body + eof(len(body)) + headers + \
        eof(len(headers))


def firefox_entry(key, body, head=b"HTTP/1.1 200 OK\r\nContent-Type: application/x-shockwave-flash\r\n"):
    """A Firefox cache2 entry file, as the notes' worked example."""
    chunks = (len(body) + 262143) // 262144
    meta = b"\x12\x34\x56\x78" + b"\0\0" * chunks
    meta += struct.pack(">8I", 3, 1, 0, 0, 0, 0xFFFFFFFF, len(key), 0) + key + b"\0"
    meta += b"request-method\0GET\0response-head\0" + head + b"\0"
    return body + meta + struct.pack(">I", len(body))


def blockfile_cache(folder_files, number, key, body, headers):
    """A blockfile cache folder: index, data_1 with the entry record (its
    headers in data_2), and f_NUMBER holding the bare body."""
    def data_file(file_number, block_size, blocks):
        header = struct.pack("<IIhhi", 0xC104CAC3, 0x20000, file_number, 0, block_size)
        return header + b"\0" * (8192 - len(header)) + b"".join(blocks)
    record = bytearray(256)
    struct.pack_into("<I", record, 32, len(key))
    struct.pack_into("<4I", record, 40, len(headers), len(body), 0, 0)
    struct.pack_into("<4I", record, 56, 0xA0020000, 0x80000000 | number, 0, 0)  # headers: data_2 block 0
    record[96:96 + len(key)] = key
    folder_files["index"] = struct.pack("<I", 0xC103CAC3) + b"\0" * 252
    folder_files["data_1"] = data_file(1, 256, [bytes(256), bytes(record)])  # an empty block first
    # Its headers' address is of type 2: blocks of 256 bytes.
    folder_files["data_2"] = data_file(2, 256, [headers.ljust(256, b"\0")])
    folder_files["f_%06x" % number] = body


def index_dat(folders, records):
    """Internet Explorer 5's index.dat: its folders, and URL records of
    (folder index, file name, URL)."""
    data = bytearray(0x4000)
    data[0:28] = b"Client UrlCache MMF Ver 5.2\0"
    struct.pack_into("<I", data, 72, len(folders))
    for i, name in enumerate(folders):
        data[76 + 12 * i + 4:76 + 12 * i + 12] = name
    for folder, name, url in records:
        record = bytearray(384)
        record[0:4] = b"URL "
        struct.pack_into("<I", record, 4, 3)
        struct.pack_into("<I", record, 52, 0x68)
        record[56] = folder
        struct.pack_into("<I", record, 60, 0x68 + len(url) + 1)
        record[0x68:0x68 + len(url)] = url
        record[0x68 + len(url) + 1:0x68 + len(url) + 1 + len(name)] = name
        data += record
    data += b"\x0D\xF0\xAD\x0B" * 64  # unallocated
    return bytes(data)


def save(body=b"\x00\x04name\x02\x00\x03Bob\x00"):
    data = b"TCSO\x00\x04\x00\x00\x00\x00" + b"\x00\x0ahighscores" + b"\x00\x00\x00\x00" + body
    return b"\x00\xBF" + struct.pack(">I", len(data)) + data


class CacheCase(fixtures.ScratchCase):
    def setUp(self):
        super().setUp()
        self.real = fixtures.real_movies(REAL_MOVIES)
        self.movie = self.real["soundmanager2.swf"]

    def json_run(self, *args):
        run = self.run_tindrel("--json", *args)
        self.assertIn(run.returncode, (0, 1), run.stderr)
        return run, json.loads(run.stdout)

    def movies(self, report):
        return {f["path"]: f["movies"] for f in report["files"]}

    def entries(self):
        """One entry of each kind, by the path of the file that holds its
        body, with the URL it came from and the encoding it was stored in."""
        movie = self.movie
        made = {}
        double_key = b"1/0/_dk_http://example.com http://example.com http://example.com/game.swf"
        for name, key, url, body, headers, wide, encoding in (
                ("simple/0eb7a062ca03b1ec_0", double_key, "http://example.com/game.swf", movie,
                 SWF_HEADERS + b"\0", True, None),
                ("simple/1111111111111111_0", b"0/http://example.com/old/gz.swf", "http://example.com/old/gz.swf",
                 gzip.compress(movie), SWF_HEADERS + b"content-encoding:gzip\0\0", False, "gzip"),
                ("simple/2222222222222222_0", b"1/0/https://cdn.example:8443/br/game.swf?v=3",
                 "https://cdn.example:8443/br/game.swf?v=3", brotli(movie),
                 SWF_HEADERS + b"content-encoding:br\0\0", True, "br")):
            self.write("cache/" + name, simple_entry(key, body, headers, wide))
            made[name] = (url, encoding)
        for name, key, body, head, encoding in (
                ("cache2/entries/AB" + "0" * 38, b":http://ff.example/plain.swf", movie, b"HTTP/1.1 200 OK\r\n", None),
                ("cache2/entries/CD" + "0" * 38, b"a,:http://ff.example/gz.swf", gzip.compress(movie),
                 b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n", "gzip")):
            self.write("cache/" + name, firefox_entry(key, body, head))
            made[name] = (key[key.index(b":") + 1:].decode(), encoding)
        for folder, number, body, headers, encoding in (
                ("blockfile", 0x2a, movie, SWF_HEADERS + b"\0", None),
                ("blockfile-gz", 0x2b, gzip.compress(movie), SWF_HEADERS + b"content-encoding:gzip\0\0", "gzip"),
                # br, which its bytes do not tell: only its headers in data_2 do.
                ("blockfile-br", 0x2c, brotli(movie), SWF_HEADERS + b"content-encoding:br\0\0", "br")):
            files = {}
            url = "http://bf.example/%s/game.swf" % folder
            blockfile_cache(files, number, b"1/0/" + url.encode(), body, headers)
            for name, data in files.items():
                self.write("cache/%s/%s" % (folder, name), data)
            made["%s/f_%06x" % (folder, number)] = (url, encoding)
        self.write("cache/ie/index.dat", index_dat([b"ABCDEFGH", b"ZYXWVUTS"], [
            (1, b"game[1].swf", b"http://ie.example/games/game.swf"),
            (0, b"gz[1].swf", b"http://ie.example/games/gz.swf")]))
        self.write("cache/ie/ZYXWVUTS/game[1].swf", movie)
        self.write("cache/ie/ABCDEFGH/gz[1].swf", gzip.compress(movie))
        made["ie/ZYXWVUTS/game[1].swf"] = ("http://ie.example/games/game.swf", None)
        made["ie/ABCDEFGH/gz[1].swf"] = ("http://ie.example/games/gz.swf", "gzip")
        return made

    def test_each_kind_gives_its_movie_exactly_and_its_address(self):
        made = self.entries()
        run, report = self.json_run("-r", "-o", "out", "cache")
        self.assertEqual(run.returncode, 0, run.stderr)
        found = self.movies(report)
        for name, (url, encoding) in made.items():
            with self.subTest(name):
                movies = found["cache/" + name]
                self.assertEqual(len(movies), 1)
                movie = movies[0]
                self.assertEqual((movie["source_url"], movie["content_encoding"], movie["state"]),
                                 (url, encoding, "complete"))
                if encoding:
                    self.assertIsNone(movie["offset"])  # its bytes lie decoded only
                self.assertEqual(self.read(movie["output"]), self.movie)
        # The text report says it on the movie's line.
        text = self.run_tindrel("-n", "cache/simple/1111111111111111_0").stdout.decode()
        self.assertRegex(text, r"^1 in gzip body at=0 ver=\d+ complete .* from http://example.com/old/gz.swf\n")

    def test_a_cached_game_finds_the_cached_level_it_loads_and_its_bundle_plays_from_its_address(self):
        real = fixtures.real_movies(REAL_MOVIES)
        game = test_cli_loads.as2_movie(real, [b"http://games.example/level2.swf#start"])
        self.write("cache/aaaaaaaaaaaaaaaa_0", simple_entry(b"0/http://games.example/level2.swf", self.movie))
        self.write("cache/bbbbbbbbbbbbbbbb_0", simple_entry(b"0/http://games.example/play/game.swf", game))
        # Its saved game, as Flash Player keeps it, and another game's.
        self.write("cache/#SharedObjects/R4ND0M/games.example/play/game.swf/slot1.sol", save())
        self.write("cache/#SharedObjects/R4ND0M/games.example/other.swf/slot1.sol", save(b"\x00\x01x\x00"))
        run, report = self.json_run("-r", "--bundle", "-o", "out", "cache")
        self.assertEqual(run.returncode, 0, run.stderr)
        entry = next(f for f in report["files"] if f["path"] == "cache/bbbbbbbbbbbbbbbb_0")
        self.assertEqual(entry["movies"][0]["loads"],
                         [{"name": "http://games.example/level2.swf#start", "name_hex": None,
                           "found": "cache/aaaaaaaaaaaaaaaa_0", "found_hex": None}])
        with zipfile.ZipFile(self.path(entry["bundle"])) as bundle:
            toml = tomllib.loads(bundle.read("ruffle-bundle.toml").decode())
            self.assertEqual(bundle.namelist(), ["ruffle-bundle.toml", "content/bbbbbbbbbbbbbbbb_0.swf",
                                                 "saves/slot1.sol", "missing.txt"])
            self.assertEqual(bundle.read("saves/slot1.sol"), save())
        self.assertEqual(toml["player"], {"spoof_url": "http://games.example/play/game.swf"})

    def test_by_url_places_each_movie_by_its_address_once(self):
        made = self.entries()
        # A second copy of one address, and a movie from no cache.
        self.write("cache/simple/3333333333333333_0",
                   simple_entry(b"0/http://example.com/game.swf", self.movie))
        self.write("cache/plain.swf", self.movie)
        run, report = self.json_run("-r", "-o", "out", "--by-url", "cache")
        self.assertEqual(run.returncode, 0, run.stderr)
        found = self.movies(report)
        expected = {
            "example.com/game.swf", "example.com/old/gz.swf", "cdn.example/br/game.swf", "ff.example/plain.swf",
            "ff.example/gz.swf", "bf.example/blockfile/game.swf", "bf.example/blockfile-gz/game.swf",
            "bf.example/blockfile-br/game.swf",
            "ie.example/games/game.swf", "ie.example/games/gz.swf", "plain/00000001.swf"}
        self.assertEqual(set(self.files_under("out")), expected)
        for path in expected:
            self.assertEqual(self.read("out/" + path), self.movie)
        second = found["cache/simple/3333333333333333_0"][0]
        first = found["cache/simple/0eb7a062ca03b1ec_0"][0]
        self.assertEqual((first["output"], first["written"]), ("out/example.com/game.swf", True))
        self.assertEqual((second["written"], second["not_written_because"], second["duplicate_of"]),
                         (False, "its address was written before", "out/example.com/game.swf"))
        # Only with -r and -o: DIR/HOST/PATH needs one output folder.
        for args in (["--by-url", "cache/plain.swf"], ["--by-url", "-o", "x", "cache/plain.swf"],
                     ["--by-url", "-r", "-n", "cache"]):
            run = self.run_tindrel(*args)
            self.assertEqual(run.returncode, 2, args)
            self.assertIn(b"--by-url needs '-r -o DIR'", run.stderr)

    def test_by_url_never_loses_a_movie_whose_address_no_system_can_hold(self):
        for name, url in (("long_0", b"http://h/" + b"a" * 300 + b".swf"), ("deep_0", b"http://h/" + b"a/" * 3000),
                          ("host_0", b"http://" + b"h" * 300 + b"/x.swf")):
            self.write("c/" + name, simple_entry(b"0/" + url, self.movie))
        run, report = self.json_run("-r", "-o", "out", "--by-url", "c")
        self.assertEqual((run.returncode, run.stderr), (0, b""))
        self.assertEqual(sorted(self.files_under("out")),
                         ["deep_0/00000001.swf", "host_0/00000001.swf", "long_0/00000001.swf"])
        self.assertEqual(self.read("out/long_0/00000001.swf"), self.movie)

    def test_a_cut_encoded_body_is_told_and_what_came_out_scanned(self):
        packed = gzip.compress(self.movie + b"\0" * 5000)
        self.write("c/cut_0", simple_entry(b"0/http://example.com/cut.swf", packed[:-6],
                                           SWF_HEADERS + b"content-encoding:gzip\0\0"))
        run, report = self.json_run("-n", "c/cut_0")
        self.assertEqual(run.returncode, 1)
        self.assertEqual(run.stderr.decode().count("tindrel: c/cut_0: its gzip body cannot be decoded past its first"),
                         1, run.stderr)
        movie = report["files"][0]["movies"][0]
        self.assertEqual((movie["state"], movie["source_url"]), ("complete", "http://example.com/cut.swf"))

    def test_a_save_is_reported_with_its_host_and_movie_path(self):
        self.write("p/#SharedObjects/K3J8D2QA/www.example.com/games/game.swf/highscores.sol", save())
        self.write("p/#SharedObjects/K3J8D2QA/localhost/top.sol", save())
        run = self.run_tindrel("--json-lines", "-r", "-n", "p")
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = [json.loads(line) for line in run.stdout.splitlines()]
        saves = [(s["host"], s["movie_path"], s["name"]) for s in lines if s["type"] == "save"]
        self.assertEqual(sorted(saves), [("localhost", None, "top"), ("www.example.com", "games/game.swf", "highscores")])
        text = self.run_tindrel("-r", "-n", "p").stdout.decode()
        self.assertIn("save: highscores of www.example.com/games/game.swf\n", text)
        run, report = self.json_run("-r", "-n", "p")
        self.assertEqual({f["save"]["host"] for f in report["files"]}, {"localhost", "www.example.com"})


if __name__ == "__main__":
    fixtures.run_tests_of_tindrel(sys.modules[__name__])
