#!/usr/bin/env python3
"""Checks the page's table of MAME's ROMs against MAME's own listing, and
the guides' table of the images' SHA-1s against the same listing.

    mame-table.py TABLE.json LISTXML.xml GUIDE...

LISTXML is what `mame -listxml` prints for the machines of MAME's FM-7
driver (those that `mame -listsource` names with fujitsu/fm7.cpp). The
table must hold exactly those machines, each with its description and every
ROM that MAME gives a CRC-32, in MAME's order, with its size and CRC-32, and
marked optional where MAME says so. Each guide must give, in a row for each
image, the SHA-1s of the ROMs that it is in fm7, fmnew7 and fm8, in that
order: a set's ROMs that MAME does not take as optional are the images, in
the same order. Prints what differs, and exits 1 if anything does.
"""
import json
import re
import sys
import xml.etree.ElementTree as ElementTree

DRIVER = "fujitsu/fm7.cpp"
IMAGES = ["FBASIC30.ROM", "SUBSYS_C.ROM", "BOOT_BAS.ROM", "BOOT_DOS.ROM"]
GUIDE_SETS = ["fm7", "fmnew7", "fm8"]


def listed(path):
    """The machines of the driver in MAME's listing, as the table gives them,
    and each ROM's SHA-1 by set and name."""
    machines, sha1s = {}, {}
    for machine in ElementTree.parse(path).getroot().iter("machine"):
        if machine.get("sourcefile") != DRIVER or machine.get("isdevice") == "yes":
            continue
        name = machine.get("name")
        roms = []
        for rom in machine.iter("rom"):
            if rom.get("crc") is None:
                continue
            entry = {"name": rom.get("name"), "size": int(rom.get("size")), "crc": rom.get("crc")}
            if rom.get("optional") == "yes":
                entry["optional"] = True
            roms.append(entry)
            sha1s[(name, rom.get("name"))] = rom.get("sha1")
        machines[name] = {"description": machine.findtext("description"), "roms": roms}
    return machines, sha1s


def table_differs(table, machines):
    problems = []
    for name in sorted(set(table) | set(machines)):
        if name not in table:
            problems.append(f"the table lacks MAME's {name}")
        elif name not in machines:
            problems.append(f"the table has {name}, which MAME's {DRIVER} has not")
        elif table[name] != machines[name]:
            problems.append(f"{name} in the table: {json.dumps(table[name])}\n"
                            f"    in MAME's listing: {json.dumps(machines[name])}")
    return problems


def guide_differs(path, machines, sha1s):
    with open(path, encoding="utf-8") as f:
        guide = f.read()
    problems = []
    for i, image in enumerate(IMAGES):
        want = []
        for name in GUIDE_SETS:
            roms = [rom["name"] for rom in machines.get(name, {"roms": []})["roms"] if not rom.get("optional")]
            want.append(sha1s.get((name, roms[i])) if i < len(roms) else None)
        rows = re.findall(r"^\| `%s` \|(.*)$" % re.escape(image), guide, re.MULTILINE)
        # Other tables have rows for the images too, with no SHA-1.
        got = [found for found in (re.findall(r"\b[0-9a-f]{40}\b", row) for row in rows) if found]
        if got != [want]:
            problems.append(f"{path}: the SHA-1s of {image} in {', '.join(GUIDE_SETS)}: {got}, not [{want}]")
    return problems


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as f:
        table = json.load(f)
    machines, sha1s = listed(sys.argv[2])
    problems = table_differs(table, machines)
    for guide in sys.argv[3:]:
        problems += guide_differs(guide, machines, sha1s)
    for problem in problems:
        print(f"mame-table: {problem}")
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
