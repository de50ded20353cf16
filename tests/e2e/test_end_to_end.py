"""End-to-end tests: the real Tindrel.exe under Wine, driven as a user would.

Each case makes its own projector in a scratch folder, starts the program
through the test driver with an exact command line (or works the open-file
dialog), reads the report box and checks the files on disk.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixtures  # noqa: E402
from harness import DIALOG_TITLE, ScratchCase, main, report, run_tindrel, windows_path  # noqa: E402

class CommandLine(ScratchCase):
    def test_real_executable_with_movies_appended(self):
        movies = [fixtures.movie(8), fixtures.movie(10, compressed=True, padding=3000), fixtures.movie(6, frames=3)]
        data, offsets = fixtures.projector(fixtures.wine_pe("notepad.exe"), movies)
        path = self.write("intro.exe", data)
        result = run_tindrel(windows_path(path))
        self.assertEqual(0, result.exit)
        self.assertEqual(" Tindrel", result.box["caption"])
        self.assertEqual(report(zip(offsets, [8, 10, 6])), result.box["text"])
        self.assertEqual("1", result.box["buttons"])  # the one OK button
        self.assertEqual(["00000001.swf", "00000002.swf", "00000003.swf", "intro.exe"], self.files())
        # Each movie byte for byte; the compressed one runs on to the input's end.
        self.assertEqual(movies[0], self.read(self.folder + "/00000001.swf"))
        self.assertEqual(data[offsets[1]:], self.read(self.folder + "/00000002.swf"))
        self.assertEqual(movies[2], self.read(self.folder + "/00000003.swf"))

    def test_quoted_path_with_blanks(self):
        data, offsets = fixtures.projector(fixtures.small_pe_host(), [fixtures.movie(9)])
        path = self.write("My Games/Space Demo.exe", data)
        for tail in ['"%s"' % windows_path(path), '"%s"  ' % windows_path(path)]:
            result = run_tindrel(tail)
            self.assertEqual(report([(offsets[0], 9)]), result.box["text"], tail)
            self.assertEqual(0, result.exit)
        self.assertEqual(fixtures.movie(9), self.read(self.folder + "/My Games/00000001.swf"))

    def test_missing_file_ends_silently(self):
        self.assertNoBox(run_tindrel(windows_path(self.folder + "/missing.exe")))

    def test_empty_file_reports_none(self):
        result = run_tindrel(windows_path(self.write("empty.exe", b"")))
        self.assertEqual("\r\nfound 0 SWF files", result.box["text"])
        self.assertEqual(0, result.exit)

    def test_projector_without_movies(self):
        result = run_tindrel(windows_path(self.write("player.exe", fixtures.small_pe_host())))
        self.assertEqual("\r\nfound 0 SWF files", result.box["text"])
        self.assertEqual(["player.exe"], self.files())

    def test_bare_name_writes_into_the_current_folder(self):
        data, offsets = fixtures.projector(fixtures.small_pe_host(), [fixtures.movie(7)])
        self.write("intro.exe", data)
        result = run_tindrel("intro.exe", cwd=self.folder)
        self.assertEqual(report([(offsets[0], 7)]), result.box["text"])
        self.assertEqual(fixtures.movie(7), self.read(self.folder + "/00000001.swf"))

    def test_folder_named_exe_gets_the_movies(self):
        data, offsets = fixtures.projector(fixtures.small_pe_host(), [fixtures.movie(8)])
        path = self.write("Demo.EXE/demo.exe", data)
        result = run_tindrel(windows_path(path))
        self.assertEqual(report([(offsets[0], 8)]), result.box["text"])
        self.assertEqual(["00000001.swf", "demo.exe"], self.files(self.folder + "/Demo.EXE"))

    def test_rerun_lists_the_same_movies_and_overwrites_nothing(self):
        data, offsets = fixtures.projector(fixtures.small_pe_host(), [fixtures.movie(8), fixtures.movie(5)])
        path = self.write("intro.exe", data)
        first = run_tindrel(windows_path(path))
        self.write("00000001.swf", b"the user's own file")
        second = run_tindrel(windows_path(path))
        self.assertEqual(first.box["text"], second.box["text"])
        self.assertEqual(report(zip(offsets, [8, 5])), second.box["text"])
        self.assertEqual(b"the user's own file", self.read(self.folder + "/00000001.swf"))
        self.assertEqual(fixtures.movie(5), self.read(self.folder + "/00000002.swf"))

    def test_box_arguments_are_exact(self):
        path = self.write("intro.exe", fixtures.projector(fixtures.small_pe_host(), [fixtures.movie()])[0])
        result = run_tindrel(windows_path(path), debug="+relay")
        calls = [l for l in result.log.splitlines() if "Call user32.MessageBoxA(" in l]
        self.assertEqual(1, len(calls), result.log[-3000:])
        # No owner, the report as text, the caption with its leading blank, style 0x40.
        self.assertRegex(calls[0], r'MessageBoxA\(00000000,[0-9a-f]{8} "1 ofs=[0-9a-f]+ ver=8\\r\\n\\r\\n'
                                   r'found 1 SWF files",[0-9a-f]{8} " Tindrel",00000040\)')


class OpenDialog(ScratchCase):
    def setUp(self):
        super().setUp()
        data, self.offsets = fixtures.projector(fixtures.small_pe_host(), [fixtures.movie(8)])
        self.write("chosen.exe", data)

    def test_shown_without_a_tail_and_cancel_ends_silently(self):
        for tail in [None, "", "   "]:  # only the program's name, perhaps with blanks after it
            result = run_tindrel(tail, cwd=self.folder, dialog="cancel")
            self.assertIsNotNone(result.dialog, repr(tail))
            self.assertEqual(DIALOG_TITLE, result.dialog["title"])
            self.assertEqual("Applications", result.dialog["filter"])
            self.assertEqual("", result.dialog["name"])
            # No initial folder: the dialog opens in the current one.
            self.assertEqual(os.path.basename(self.folder), result.dialog["folder"])
            self.assertNoBox(result)
        self.assertEqual(["chosen.exe"], self.files())

    def test_typed_existing_name_is_processed(self):
        result = run_tindrel(cwd=self.folder, dialog=windows_path(self.folder + "/chosen.exe"))
        self.assertEqual(report([(self.offsets[0], 8)]), result.box["text"])
        self.assertEqual(fixtures.movie(8), self.read(self.folder + "/00000001.swf"))

    def test_typed_missing_name_ends_silently(self):
        result = run_tindrel(cwd=self.folder, dialog="nothing-here.exe")
        self.assertIsNotNone(result.dialog)
        self.assertNoBox(result)

    def test_record_as_the_dialog_receives_it(self):
        result = run_tindrel(cwd=self.folder, dialog="cancel", debug="trace+commdlg")
        self.assertIn("GetOpenFileNameA flags 0x00380004", result.log)
        self.assertIn('Before manipulation, file = L"", dir = (null)', result.log)


if __name__ == "__main__":
    main()
