"""The floors of the sources: the program's own tree climbs none, and the check finds a climbing
include, an include between two folders of one floor and a folder on no floor."""
import tempfile
import unittest
from pathlib import Path

import floors


class Floors(unittest.TestCase):
    def test_the_program_climbs_no_floor(self):
        src = Path(__file__).resolve().parent.parent / "src"
        self.assertEqual(floors.climbing_includes(src), [])
        self.assertEqual(sorted(p.name for p in src.iterdir() if p.is_dir()), sorted(floors.FLOOR_OF))

    def test_climbing_and_sideways_includes_are_found(self):
        with tempfile.TemporaryDirectory() as tmp:
            src = Path(tmp)
            files = {
                "io/streams.h": '#include "io/codec.h"\n#include "model/state.h"\n',  # climbs
                "model/state.h": '#include "io/errors.h"\n',  # fine
                "flow/adipsv.cpp": ' #  include "velocity/veldsp.h"\n',  # one floor, sideways
                "driver/driver.cpp": '#include "flow/adipsv.h"\n#include <vector>\n',  # fine
                "extra/x.h": "",  # on no floor
            }
            for name, text in files.items():
                (src / name).parent.mkdir(parents=True, exist_ok=True)
                (src / name).write_text(text)
            self.assertEqual(floors.climbing_includes(src),
                             [("extra", None), ("flow/adipsv.cpp", "velocity"), ("io/streams.h", "model")])


if __name__ == "__main__":
    unittest.main()
