"""The floors of the program's sources and the check that no folder includes one above it.

    /usr/bin/python3 tools/floors.py [SRC]      lists every include that climbs a floor; exit 1 if any

The I/O floor (streams, codec, files, errors) and the threads stand under everything, the model
state above them, the reports above the model, the deck reader with its card table above the
reports (it prints the starting heads), then the physics, whose refusals name the deck's fields by
the card table, the concentration update above the particles it hands back to, the outputs for
other tools, the driver, and the model as a library (its public header include/plumex/bmi.h) on
top. A folder may include its own headers and those of lower floors only; folders on one
floor do not include each other.
"""
import re
import sys
from pathlib import Path

FLOORS = [
    ["io", "parallel"],
    ["model"],
    ["report"],
    ["deck"],
    ["flow", "velocity", "particles"],
    ["concentration"],
    ["explain", "results"],
    ["driver"],
    ["library"],
]

FLOOR_OF = {folder: level for level, folders in enumerate(FLOORS) for folder in folders}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/[^"]+"', re.M)


def climbing_includes(src):
    """(file, included folder) for every include of a folder that is not on a lower floor, and
    (file, None) for every source folder the table does not name."""
    src = Path(src)
    found = []
    for folder in sorted(p for p in src.iterdir() if p.is_dir()):
        if folder.name not in FLOOR_OF:
            found.append((str(folder.relative_to(src)), None))
            continue
        level = FLOOR_OF[folder.name]
        for f in sorted(folder.rglob("*")):
            if f.suffix not in (".h", ".cpp"):
                continue
            for target in INCLUDE.findall(f.read_text(errors="replace")):
                if target == folder.name:
                    continue
                if target not in FLOOR_OF or FLOOR_OF[target] >= level:
                    found.append((str(f.relative_to(src)), target))
    return found


def main(argv):
    src = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parent.parent / "src"
    bad = climbing_includes(src)
    for f, target in bad:
        if target is None:
            print(f"{f}: a source folder on no floor (add it to FLOORS in tools/floors.py)")
        else:
            print(f"{f}: includes {target}/, which is not on a lower floor")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
