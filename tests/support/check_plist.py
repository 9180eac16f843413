#!/usr/bin/env python3
"""Binary property list interop checks against Python's plistlib (the reference reader and writer).

  check_plist.py roundtrip IN OUT   read IN with plistlib, write it back to OUT in binary form
  check_plist.py sample OUT         write a fixed sample (see PropertyListTest.cpp) to OUT
"""
import datetime
import plistlib
import sys


def sample():
    return {
        "ascii": "plain",
        "utf16": "Gr\u00fc\u00dfe \u2013 \u65e5\u672c \U0001F600",
        "nul": "a\x00b",
        "ints": [0, 255, 256, 65535, 65536, 2**32 - 1, 2**32, -1, -2**63, 2**63 - 1],
        "reals": [1.5, -0.0, 5e-324, 1e308],
        "mixed": [1, 2.5, "x"],
        "date": datetime.datetime(2024, 1, 2, 3, 4, 5),
        "data": b"\x00\x01\xff",
        "empty": [],
        "emptyDict": {},
        "flags": [True, False],
        "nested": {"id": "a", "child": {"id": "b"}},
        "longKeyIsLongerThanFifteen": "x" * 20,
    }


def main(argv):
    if len(argv) == 4 and argv[1] == "roundtrip":
        with open(argv[2], "rb") as f:
            value = plistlib.load(f)
        with open(argv[3], "wb") as f:
            plistlib.dump(value, f, fmt=plistlib.FMT_BINARY, sort_keys=False)
        return 0
    if len(argv) == 3 and argv[1] == "sample":
        with open(argv[2], "wb") as f:
            plistlib.dump(sample(), f, fmt=plistlib.FMT_BINARY, sort_keys=False)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
