"""Reads a project file with python's own plistlib and checks its structure.

Usage: check_project_file.py FILE. Exits 0 when the structure is as the studio writes it, and prints
what is wrong otherwise.
"""
import datetime
import plistlib
import re
import sys

UUID = re.compile(r"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")


def fail(message):
    print(message)
    sys.exit(1)


with open(sys.argv[1], "rb") as f:
    root = plistlib.load(f)

if not isinstance(root, dict):
    fail("the root is not a dictionary")
expected = {"formatVersion", "project", "ragIndexes", "selectedRAGIndexID", "agents", "tools",
            "selectedNavigatorItem", "flows"}
if set(root) != expected:
    fail(f"top-level keys {sorted(root)}")
if root["formatVersion"] != 2 or type(root["formatVersion"]) is not int:
    fail(f"formatVersion {root['formatVersion']!r}")
if not UUID.match(root["selectedRAGIndexID"]):
    fail("selectedRAGIndexID is not an upper-case UUID")
if not isinstance(root["project"].get("lastBuildFinishedAt"), datetime.datetime):
    fail("lastBuildFinishedAt is not a date")

selection = root["selectedNavigatorItem"]
if list(selection) != ["agent"] or list(selection["agent"]) != ["_0"] or not UUID.match(selection["agent"]["_0"]):
    fail(f"selectedNavigatorItem {selection!r}")

index = root["ragIndexes"][0]
status = index["sources"][0]["status"]
if status != {"emptyPage": {"_0": 1}}:
    fail(f"status {status!r}")
if index["sources"][0]["bookmarkData"] != b"/home/ada/Documents/owls.pdf":
    fail("bookmarkData is not the path as bytes")
if "bookmarkData" in index["sources"][1]:
    fail("a pasted source has bookmarkData")
if index["sources"][1]["pastedText"] != "Caf\u00e9 na\u0308ive \U0001F989":
    fail("pastedText did not survive")
chunks = index["chunksByDocument"][index["sources"][0]["id"]]
embedding = chunks[0]["embedding"]
if embedding != [0.25, -1.5, 3e-310, 1e300] or not all(type(x) is float for x in embedding):
    fail(f"embedding {embedding!r}")
if "embedding" in chunks[1] or "contextualNote" in chunks[1]:
    fail("absent optionals were written")
if chunks[0]["contextualNote"] != "":
    fail("an empty note was dropped")

kind = root["agents"][0]["output"]["object"]["_0"][1]["kind"]
if kind != {"array": {"_0": {"array": {"_0": {"int": {}}}}}}:
    fail(f"nested array kind {kind!r}")
node = root["flows"][0]["nodes"][2]["kind"]
if node["branch"]["operator"] != "greaterThan":
    fail(f"branch kind {node!r}")
if root["flows"][0]["nodes"][0]["position"] != [80.0, 160.0]:
    fail("position is not two reals")
print("ok")
