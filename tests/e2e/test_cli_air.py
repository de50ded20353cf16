"""AIR packages and encrypted movies against the real tindrel binary: the
movie a package's descriptor names is its main one, in a zip (.air, .apk,
.ipa) or a folder (a captive runtime's, a macOS app), with or without
--archives; a broken descriptor leaves the usual rule; encrypted movies are
told, and written only with --keep-damaged. Movies are the real ones the
tests fetch.

Usage: test_cli_air.py --tindrel PATH [unittest arguments]
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixtures  # noqa: E402

TINDREL = None  # set by the arguments
REAL_MOVIES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "real-movies")

# Adobe's form: the content between newlines and spaces.
DESCRIPTOR = (b'<?xml version="1.0" encoding="utf-8"?>\n<application xmlns="http://ns.adobe.com/air/application/50.0">\n'
              b"  <id>com.example.game</id>\n  <initialWindow>\n    <content>\n      game.bin\n    </content>\n"
              b"  </initialWindow>\n</application>\n")
BILLION_LAUGHS = (b'<?xml version="1.0"?><!DOCTYPE application [<!ENTITY a "aaaaaaaaaa">'
                  b'<!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">]>'
                  b"<application><initialWindow><content>&c;</content></initialWindow></application>")




class AirCase(fixtures.ScratchCase):
    prefix = "tindrel-air-"

    @classmethod
    def setUpClass(cls):
        movies = fixtures.real_movies(REAL_MOVIES)
        # The one named is the smaller: the usual rule would choose the decoy.
        cls.game, cls.decoy = sorted(movies.values(), key=len)[:2]

    def report(self, *args):
        result = self.run_tindrel("--json", *args)
        return result, json.loads(result.stdout)["files"]

    def by_member(self, files):
        return {f["member"] or f["path"]: f for f in files}


class Packages(AirCase):
    def check_package(self, name, members, game_member, *options):
        """The package, made of members, gives game_member's movie as its main
        one, without --archives, and --main writes only that, as NAME.swf."""
        self.write(name, fixtures.zipped(members))
        result, files = self.report("-n", *options, name)
        self.assertEqual(0, result.returncode, result.stderr)
        files = self.by_member(files)
        self.assertEqual(("descriptor", 1), (files[game_member]["main_by"], files[game_member]["main"]))
        self.assertTrue(files[game_member]["movies"][0]["main"])
        out = "out-%s%s" % (name, "".join(options))
        result = self.run_tindrel("--main", "-o", out, *options, name)
        self.assertEqual((0, b""), (result.returncode, result.stderr))
        stem = os.path.splitext(name)[0]
        self.assertEqual([stem + ".swf"], self.files_under(out))
        self.assertEqual(self.game, self.read("%s/%s.swf" % (out, stem)))
        return files

    def test_air_apk_and_ipa_by_their_descriptors(self):
        files = self.check_package("app.air", [
            ("mimetype", b"application/vnd.adobe.air-application-installer-package+zip"),
            ("META-INF/AIR/application.xml", DESCRIPTOR), ("decoy.swf", self.decoy), ("game.bin", self.game)],
            "game.bin")
        self.assertEqual(["its AIR descriptor names game.bin as the application's main movie"],
                         files["META-INF/AIR/application.xml"]["notes"])
        self.assertEqual("size", files["decoy.swf"]["main_by"])  # the usual rule, told but not written
        # An APK's descriptor after the movie it names; with --archives too.
        for options in ((), ("--archives",)):
            self.check_package("game.apk", [("assets/game.bin", self.game), ("assets/decoy.swf", self.decoy),
                                            ("assets/META-INF/AIR/application.xml", DESCRIPTOR)],
                               "assets/game.bin", *options)
        files = self.check_package("game.ipa", [("Payload/Game.app/META-INF/AIR/application.xml", DESCRIPTOR),
                                                ("Payload/Game.app/game.bin", self.game)], "Payload/Game.app/game.bin")
        self.assertIn("its ActionScript was compiled into the app", files["Payload/Game.app/game.bin"]["notes"][0])

    def test_captive_folder_and_mac_app_given_and_walked(self):
        for package in ("captive", "Game.app/Contents/Resources"):
            self.write("games/%s/META-INF/AIR/application.xml" % package, DESCRIPTOR)
            self.write("games/%s/game.bin" % package, self.game)
            self.write("games/%s/lib/decoy.swf" % package, self.decoy)
        self.write("games/Game.app/Contents/Resources/movie.swf", self.decoy)  # a projector's, lost to the descriptor
        for folder, stem in (("captive", "captive"), ("Game.app", "Game")):
            result = self.run_tindrel("--main", "-o", "given", "games/" + folder)
            self.assertEqual((0, b""), (result.returncode, result.stderr))
            self.assertEqual(self.game, self.read("given/%s.swf" % stem))
        self.assertEqual(["Game.swf", "captive.swf"], self.files_under("given"))
        result = self.run_tindrel("-r", "--main", "-o", "walked", "games")
        self.assertEqual((0, b""), (result.returncode, result.stderr))
        self.assertEqual(["Game.swf", "captive.swf"], self.files_under("walked"))
        self.assertEqual(self.game, self.read("walked/captive.swf"))
        result, files = self.report("-r", "-n", "games")
        by_path = {f["path"]: f for f in files}
        self.assertEqual("descriptor", by_path["games/captive/game.bin"]["main_by"])
        self.assertEqual("size", by_path["games/captive/lib/decoy.swf"]["main_by"])

    def test_a_broken_descriptor_leaves_the_usual_rule(self):
        for name, descriptor, why in (("bad.air", b"<application><initialWindow>", "malformed at line 1"),
                                      ("laughs.air", BILLION_LAUGHS, "it declares entities"),
                                      ("page.air", DESCRIPTOR.replace(b"game.bin", b"index.html"), "an HTML page")):
            self.write(name, fixtures.zipped([("META-INF/AIR/application.xml", descriptor), ("game.bin", self.game),
                                     ("decoy.swf", self.decoy)]))
            result, files = self.report("-n", "--main", name)
            files = self.by_member(files)
            self.assertIn(why, files["META-INF/AIR/application.xml"]["notes"][0])
            self.assertIn("each member's main movie is chosen as usual", files["META-INF/AIR/application.xml"]["notes"][0])
            self.assertEqual(("size", "size"), (files["game.bin"]["main_by"], files["decoy.swf"]["main_by"]))


class Encrypted(AirCase):
    def test_told_not_checked_and_written_only_when_kept(self):
        host = fixtures.small_pe_host()
        movie = fixtures.encrypted(self.game)
        self.write("game.exe", host + movie)
        for check in ((), ("--no-check",)):
            result = self.run_tindrel("-n", *check, "game.exe")
            self.assertEqual("1 ofs=%x ver=%d encrypted\n\nfound 1 SWF files\n" % (len(host), movie[3]),
                             result.stdout.decode())
            result, files = self.report("-n", *check, "game.exe")
            found = files[0]["movies"][0]
            self.assertEqual(("encrypted", "cWS" if self.game[:1] == b"C" else "fWS", None),
                             (found["state"], found["signature"], found["width"]))
        result = self.run_tindrel("-o", "out", "game.exe")
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertIn(b"not written: 1 encrypted (--keep-damaged writes them)", result.stdout)
        self.assertEqual([], self.files_under("out"))
        result = self.run_tindrel("-o", "kept", "--keep-damaged", "game.exe")
        self.assertEqual((0, b""), (result.returncode, result.stderr))
        self.assertEqual(movie, self.read("kept/game/00000001.swf"))

    def test_named_by_a_descriptor_main_fails_in_one_line(self):
        self.write("app.air", fixtures.zipped([("META-INF/AIR/application.xml", DESCRIPTOR),
                                      ("game.bin", fixtures.encrypted(self.game)), ("decoy.swf", self.decoy)]))
        result = self.run_tindrel("--main", "-o", "out", "app.air")
        self.assertEqual(1, result.returncode)
        self.assertEqual(b"tindrel: app.air (game.bin): its main movie is encrypted: not written "
                         b"(--keep-damaged writes it)\n", result.stderr)
        self.assertFalse(os.path.exists(self.path("out")))


if __name__ == "__main__":
    fixtures.run_tests_of_tindrel(sys.modules[__name__])
