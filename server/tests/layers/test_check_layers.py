#!/usr/bin/env python3
"""The layer check passes on the server as it is and fails on a copy with an include planted upwards or sideways."""
import pathlib
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import check_layers  # noqa: E402

SERVER = pathlib.Path(sys.argv.pop(1) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2])


class LayerCheck(unittest.TestCase):
    def test_the_server_as_it_is_passes(self):
        self.assertEqual(check_layers.crossings(SERVER), [])

    def test_a_planted_include_is_refused(self):
        cases = [
            ("base/Clock.h", "server/app/ServerApp.h", "base/ may not include server/app/"),
            ("storage/SqlSteps.cpp", "server/game/Game.h", "storage/ may not include server/game/"),
            ("game/Guessing.cpp", "server/desktop/DesktopProtocol.h", "game/ may not include server/desktop/"),
            ("pages/Gallery.cpp", "server/desktop/DesktopProtocol.h", "pages/ may not include server/desktop/"),
            ("admin/AdminTool.cpp", "server/http/HttpServer.h", "admin/ may not include server/http/"),
        ]
        for planted_in, header, said in cases:
            with self.subTest(planted_in=planted_in), tempfile.TemporaryDirectory() as folder:
                copy = pathlib.Path(folder) / "server"
                shutil.copytree(SERVER, copy, ignore=shutil.ignore_patterns("tests", "data"))
                target = copy / planted_in
                target.write_text(f'#include "{header}"\n' + target.read_text(encoding="utf-8"), encoding="utf-8")
                found = check_layers.crossings(copy)
                self.assertEqual(len(found), 1, found)
                self.assertIn(said, found[0])

    def test_an_unknown_folder_is_refused(self):
        with tempfile.TemporaryDirectory() as folder:
            copy = pathlib.Path(folder) / "server"
            shutil.copytree(SERVER, copy, ignore=shutil.ignore_patterns("tests", "data"))
            (copy / "newlayer").mkdir()
            self.assertIn("does not know", "".join(check_layers.crossings(copy)))


if __name__ == "__main__":
    unittest.main()
