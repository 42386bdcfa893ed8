#!/usr/bin/env python3
"""Makes the page: one self-contained HTML file that holds the program's
WebAssembly, Emscripten's script for it, the page's own script and style,
the table of MAME's ROMs, and a Content-Security-Policy that lets in
nothing else.

    make-page.py VERSION PROGRAM.js PROGRAM.wasm OUTPUT.html

The page's parts stand beside this script: page.html, page.css,
mame-roms.json, and the script's files, which it joins, in the order of
SCRIPTS, into one function, clear of the names that Emscripten's script
uses. The names of the dumps, which the page's HTML shows before
its script runs, come from the program's job table, ../src/jobs.hpp.
"""
import base64
import hashlib
import html
import json
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
# What a user downloads stays small.
LIMIT = 256 * 1024
# Each file of the page's script uses only those before it.
SCRIPTS = ["words.js", "checksums.js", "zip.js", "mame.js", "match.js", "program.js", "view.js"]


def read(path, mode="r"):
    with open(path, mode, **({} if "b" in mode else {"encoding": "utf-8"})) as f:
        return f.read()


def digest(text):
    return "'sha256-%s'" % base64.b64encode(hashlib.sha256(text.encode()).digest()).decode()


def dump_names():
    """The dumps that the jobs read, in order, from the job table."""
    jobs = re.findall(r'\{"([^"]+)", "[^"]+", 0x[0-9A-Fa-f]+, 0x[0-9A-Fa-f]+\}',
                      read(os.path.join(HERE, "..", "src", "jobs.hpp")))
    if not jobs:
        sys.exit("make-page.py: found no job in src/jobs.hpp")
    return list(dict.fromkeys(jobs))


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    version, program, wasm, output = sys.argv[1:]
    style = read(os.path.join(HERE, "page.css"))
    own = "".join(read(os.path.join(HERE, name)) + "\n" for name in SCRIPTS)
    script = read(program) + '\n(function () {\n"use strict";\n\n' + own + "})();\n"
    mame = json.dumps(json.loads(read(os.path.join(HERE, "mame-roms.json"))), ensure_ascii=False,
                      separators=(",", ":"))
    dumps = [html.escape(name) for name in dump_names()]
    # Inline, any would end its element early or change how it is read.
    for part in (style, script, mame):
        for text in ("</style", "</script", "<!--"):
            if text in part.lower():
                sys.exit("make-page.py: a part of the page holds %r" % text)
    # No connection of any kind: the wasm is compiled from the bytes that the
    # page holds, and only the page's own script and style run.
    csp = "; ".join([
        "default-src 'none'",
        "script-src %s 'wasm-unsafe-eval'" % digest(script),
        "style-src %s" % digest(style),
        # The icon that the page names, so that no browser asks for one.
        "img-src data:",
        "base-uri 'none'",
        "form-action 'none'",
    ])
    parts = {"CSP": csp, "VERSION": version, "STYLE": style, "SCRIPT": script, "MAME": mame,
             "DUMPS": " ".join(dumps), "DUMPLIST": " and ".join(filter(None, [", ".join(dumps[:-1]), dumps[-1]])),
             "WASM": base64.b64encode(read(wasm, "rb")).decode()}
    # In one pass, so that nothing put in is read for a key again.
    page = re.sub(r"@([A-Z]+)@", lambda key: parts[key.group(1)], read(os.path.join(HERE, "page.html")))
    data = page.encode()
    if len(data) > LIMIT:
        sys.exit("make-page.py: the page would be %d bytes, over %d" % (len(data), LIMIT))
    with open(output, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
