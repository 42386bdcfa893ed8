// The page's checksums and its ZIP writer, under Node.js, joined as the
// page joins its files, against other tools: the CRC-32 of Python's zlib,
// sha1sum, and Python's zipfile. And the page's words for an error of
// Emscripten's loader, which must not carry its advice to the builder.
//
//     node --test tests/page-script-test.mjs
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { webcrypto } from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, test } from "node:test";
import { fileURLToPath } from "node:url";
import vm from "node:vm";

const web = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "web");
const temporary = fs.mkdtempSync(path.join(os.tmpdir(), "romcutter-page-script-"));
after(() => fs.rmSync(temporary, { recursive: true, force: true }));

// As browsers give it; Node.js 18 gives it only by its module.
globalThis.crypto ??= webcrypto;

// The names asked for, from the page's files given, joined as the page
// joins them.
function load(files, names) {
    const source = files.map((file) => fs.readFileSync(path.join(web, file), "utf8")).join("\n");
    return vm.runInThisContext(`(function () {\n"use strict";\n${source}\nreturn { ${names.join(", ")} };\n})`)();
}

const { crc32, hex, sha1, zip } = load(["checksums.js", "zip.js"], ["crc32", "hex", "sha1", "zip"]);
const { why } = load(["program.js"], ["why"]);

// Bytes of every value, in no simple order.
function noise(length, seed) {
    const bytes = new Uint8Array(length);
    let state = seed;
    for (let i = 0; i < length; i++) {
        state = (state * 1103515245 + 12345) >>> 0;
        bytes[i] = state >>> 24;
    }
    return bytes;
}

function file(name, bytes) {
    const where = path.join(temporary, name);
    fs.writeFileSync(where, bytes);
    return where;
}

function tool(command, args) {
    const done = spawnSync(command, args, { encoding: "utf8" });
    assert.equal(done.status, 0, `${command} failed: ${done.stderr}`);
    return done.stdout;
}

const SAMPLES = {
    empty: new Uint8Array(0),
    "check string": new TextEncoder().encode("123456789"),
    "every byte value": Uint8Array.from({ length: 256 }, (_, i) => i),
    "all ones": new Uint8Array(1000).fill(0xff),
    "a ROM's size of noise": noise(0x7c00, 1),
    "over 64 KiB of noise": noise(0x10001, 2),
};

test("CRC-32 as Python's zlib gives it, SHA-1 as sha1sum does", async () => {
    for (const [name, bytes] of Object.entries(SAMPLES)) {
        const where = file("sample", bytes);
        const crc = tool("python3", ["-c", "import sys, zlib; print('%08x' % zlib.crc32(open(sys.argv[1], 'rb').read()))",
                                     where]).trim();
        assert.equal(hex(crc32(bytes)), crc, `the CRC-32 of ${name}`);
        assert.equal(await sha1(bytes), tool("sha1sum", [where]).split(" ")[0], `the SHA-1 of ${name}`);
    }
});

// What Python's zipfile reads in a ZIP file: whether a member's CRC-32 is
// wrong, the comment, and each member's fields and bytes.
const READER = `
import base64, json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    print(json.dumps({"bad": z.testzip(), "comment": z.comment.hex(), "members": [
        {"name": i.filename, "method": i.compress_type, "date": list(i.date_time), "flags": i.flag_bits,
         "extra": i.extra.hex(), "comment": i.comment.hex(), "offset": i.header_offset,
         "data": base64.b64encode(z.read(i)).decode()}
        for i in z.infolist()]}))
`;

const ZIPS = {
    "the four images": [["FBASIC30.ROM", noise(0x7c00, 3)], ["SUBSYS_C.ROM", noise(0x2800, 4)],
                        ["BOOT_BAS.ROM", noise(0x200, 5)], ["BOOT_DOS.ROM", noise(0x200, 6)]],
    "an empty image, one of a byte, one over 64 KiB": [["EMPTY.ROM", new Uint8Array(0)], ["ONE.ROM", noise(1, 7)],
                                                        ["LARGE.ROM", noise(0x10001, 8)]],
};

test("the ZIP file reads in Python's zipfile: the images, stored, dated 1980-01-01, nothing else", () => {
    for (const [name, members] of Object.entries(ZIPS)) {
        const images = members.map(([member, bytes]) => ({ name: member, bytes, crc: crc32(bytes) }));
        const bytes = Buffer.concat(zip(images));
        const archive = JSON.parse(tool("python3", ["-c", READER, file("set.zip", bytes)]));
        assert.equal(archive.bad, null, `a member of ${name} whose CRC-32 is wrong`);
        assert.equal(archive.comment, "", `the comment of ${name}`);
        assert.deepEqual(archive.members.map((m) => m.name), members.map(([member]) => member), `the members of ${name}`);
        // Each local header, then its bytes, one after another from the start.
        let offset = 0;
        for (const [i, { data, ...fields }] of archive.members.entries()) {
            const [member, image] = members[i];
            assert.deepEqual(fields, { name: member, method: 0, date: [1980, 1, 1, 0, 0, 0], flags: 0, extra: "",
                                       comment: "", offset }, `${member} in ${name}`);
            assert.ok(Buffer.from(data, "base64").equals(Buffer.from(image)), `the bytes of ${member} in ${name}`);
            offset += 30 + member.length + image.length;
        }
        // The central directory and its end, of no byte more. The end, which
        // zipfile does not check, counts the members and finds the directory.
        const central = members.reduce((sum, [member]) => sum + 46 + member.length, 0);
        assert.equal(bytes.length, offset + central + 22, `the length of ${name}`);
        const end = bytes.subarray(offset + central);
        assert.deepEqual([end.readUInt32LE(0), end.readUInt16LE(8), end.readUInt16LE(10), end.readUInt32LE(12),
                          end.readUInt32LE(16)], [0x06054b50, members.length, members.length, central, offset],
                         `the end of ${name}`);
    }
});

test("an error of Emscripten's loader in the engine's words, without its advice to the builder", () => {
    const cases = [
        // Emscripten 3.1.6, then 3.1.69, where the browser has no WebAssembly
        // and where a run takes more memory than it has.
        [new WebAssembly.RuntimeError("Aborted(no native wasm support detected). Build with -s ASSERTIONS=1 for more " +
                                      "info."), "no native wasm support detected"],
        [new WebAssembly.RuntimeError("Aborted(OOM). Build with -sASSERTIONS for more info."), "OOM"],
        // The engine's own, whole.
        [new WebAssembly.CompileError("WebAssembly.compile(): Refused to compile or instantiate WebAssembly module " +
                                      "because 'unsafe-eval' is not an allowed source of script"),
         "WebAssembly.compile(): Refused to compile or instantiate WebAssembly module because 'unsafe-eval' is not " +
         "an allowed source of script"],
        [new ReferenceError("WebAssembly is not defined"), "WebAssembly is not defined"],
        ["a string thrown", "a string thrown"],
    ];
    for (const [error, words] of cases)
        assert.equal(why(error), words);
});
