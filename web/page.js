// The page runs the program, built by Emscripten as the factory romcutter(),
// once for each choice of files: each run in a fresh instance, whose fresh
// folder holds only the dumps chosen. Everything here stays inside this
// function, clear of the names that Emscripten's script uses.
(function () {
    "use strict";

    // The page's own words. The HTML holds the English ones that show
    // before the script runs; html holds what stands in for them.
    const words = {
        en: {
            done: (count) => "All " + count + " images were made. Save them below.",
            stopped: "The run stopped, as the program says above.",
            someMade: " Only the images below were completed.",
            noneMade: " No image was completed.",
            used: (names) =>
                names.length > 0
                    ? " The run used " + list(names.map((n) => "\u201c" + n + "\u201d"), "and") + "."
                    : " The run used none of the files chosen.",
            sums: (crc, sha1) => "CRC-32 " + crc + (sha1 ? ", SHA-1 " + sha1 : ""),
            matches: (roms) => "The same CRC-32 and size as MAME's " + list(roms, "and") + ".",
            noMatch: "None of MAME's ROMs for the FM-7 and the machines like it has this CRC-32 and size.",
            set: (machine) =>
                ": the four images in one file, as MAME takes them from its ROM folder" +
                (machine ? " as its set for the " + machine + "." : "."),
            noSet:
                "These images are not the ROMs of any one set that MAME knows: it will call the set bad, " +
                "with wrong checksums or images not found.",
            failed: (error) => "The program failed: " + error,
            cannotStart: (error) =>
                "This browser cannot run the program (" + error + "). Open this page in another browser, " +
                "or in a newer version of this one.",
            noFile: (names) => "No file was chosen. Choose " + list(names, "and") + ".",
            twice: (a, b, name) =>
                "\u201c" + a + "\u201d and \u201c" + b + "\u201d are both " + name + ": choose only one of them.",
            folder: (name) => "\u201c" + name + "\u201d is a folder. Choose or drop the dumps themselves.",
            unreadable: (name) => "\u201c" + name + "\u201d cannot be read. Choose it again, or copy it and choose the copy.",
        },
        ja: {
            html: {
                intro: (names) =>
                    "このページは、ROM のダンプ " + list(names, "、") +
                    " から FM-7、FM-NEW7 または FM-8 の ROM イメージを、このブラウザーの中で切り出します。" +
                    "ファイルがこのコンピューターの外に送られることはありません。",
                choose: "ダンプを選ぶ（複数のファイルをまとめて選べます）：",
                drop: "このページのどこかにドロップしても構いません。",
                report: "プログラムの表示",
                saveAll: "すべてのイメージを保存",
            },
            done: (count) => count + " つのイメージをすべて作りました。下から保存してください。",
            stopped: "処理は途中で止まりました。理由は上のプログラムの表示のとおりです。",
            someMade: "完成したのは下のイメージだけです。",
            noneMade: "完成したイメージはありません。",
            used: (names) =>
                names.length > 0
                    ? "使ったファイルは" + list(names.map((n) => "「" + n + "」"), "、") + "です。"
                    : "選ばれたファイルはどれも使いませんでした。",
            sums: (crc, sha1) => "CRC-32 " + crc + (sha1 ? "、SHA-1 " + sha1 : ""),
            matches: (roms) => "CRC-32 とサイズが MAME の " + list(roms, "、") + " と同じです。",
            noMatch: "MAME が持つ FM-7 とその仲間の機種の ROM に、この CRC-32 とサイズのものはありません。",
            set: (machine) =>
                "：4 つのイメージを 1 つにまとめたファイルです。MAME は ROM フォルダにあるこの形のものを" +
                (machine ? " " + machine + " のセットとして" : "") + "読み込みます。",
            noSet:
                "ただし、これらのイメージは MAME が知っているどのセットの ROM とも一致しません。" +
                "MAME はこのセットを bad とし、チェックサムの違いか、イメージが見つからないことを報告します。",
            failed: (error) => "プログラムが異常終了しました：" + error,
            cannotStart: (error) =>
                "このブラウザーではプログラムを動かせません（" + error + "）。" +
                "別のブラウザーか、このブラウザーの新しい版でこのページを開いてください。",
            noFile: (names) => "ファイルが選ばれていません。" + list(names, "、") + " を選んでください。",
            twice: (a, b, name) =>
                "「" + a + "」と「" + b + "」はどちらも " + name + " です。どちらか一方だけを選んでください。",
            folder: (name) => "「" + name + "」はフォルダです。ダンプのファイルそのものを選ぶか、ドロップしてください。",
            unreadable: (name) => "「" + name + "」を読めませんでした。もう一度選ぶか、コピーを取ってから選んでください。",
        },
    };

    function list(names, and) {
        if (and === "、" || names.length < 2)
            return names.join("、");
        return names.slice(0, -1).join(", ") + " " + and + " " + names[names.length - 1];
    }

    // The browser's first choice of language, where it is Japanese.
    function language() {
        const first = (navigator.languages && navigator.languages[0]) || navigator.language || "";
        return /^ja(-|$)/i.test(first) ? "ja" : "en";
    }

    const lang = language();
    const say = words[lang];
    const $ = (id) => document.getElementById(id);
    const input = $("dumps");
    const report = $("report");
    const outcome = $("outcome");
    const images = $("images");
    const saveAll = $("save-all");
    const set = $("set");
    const wasm = Uint8Array.from(atob($("program").textContent.trim()), (c) => c.charCodeAt(0));
    // MAME's sets of the machines of its FM-7 driver: each set's name, the
    // machine's, and its ROMs with their sizes and CRC-32s.
    const mame = JSON.parse($("mame").textContent);

    document.documentElement.lang = lang;
    if (say.html) {
        $("intro").textContent = say.html.intro($("intro").dataset.dumps.split(" "));
        $("choose").textContent = say.html.choose;
        $("drop").textContent = say.html.drop;
        report.setAttribute("aria-label", say.html.report);
        saveAll.textContent = say.html.saveAll;
    }

    // Windows and macOS match names without regard to case; only ASCII
    // letters are folded, so that no other letter stands for one of them.
    const fold = (name) => name.replace(/[a-z]/g, (c) => c.toUpperCase());

    // The program's jobs, as it tells them, and its dumps: each with the
    // number of its bytes that the cuts can read, from its start up to the
    // last offset of the cuts that read it.
    let jobs = [];
    let dumps = [];

    function learnJobs(program) {
        jobs = [];
        for (let i = 0; i < program._romcutter_job_count(); ++i) {
            jobs.push({
                source: program.UTF8ToString(program._romcutter_job_source(i)),
                output: program.UTF8ToString(program._romcutter_job_output(i)),
                last: program._romcutter_job_last(i),
            });
        }
        dumps = [];
        for (const job of jobs) {
            const dump = dumps.find((d) => d.name === job.source);
            if (dump)
                dump.reads = Math.max(dump.reads, job.last + 1);
            else
                dumps.push({ name: job.source, reads: job.last + 1 });
        }
    }

    const dumpNames = () => dumps.map((d) => d.name);

    let urls = [];

    function clear() {
        report.textContent = "";
        outcome.textContent = "";
        delete outcome.dataset.outcome;
        images.replaceChildren();
        set.replaceChildren();
        saveAll.hidden = true;
        for (const url of urls)
            URL.revokeObjectURL(url);
        urls = [];
    }

    function tell(kind, text) {
        outcome.dataset.outcome = kind;
        outcome.textContent = text;
    }

    function link(name, parts, type) {
        const url = URL.createObjectURL(new Blob(parts, { type: type }));
        urls.push(url);
        const a = document.createElement("a");
        a.href = url;
        a.download = name;
        a.textContent = name;
        return a;
    }

    function paragraph(text) {
        const p = document.createElement("p");
        p.textContent = text;
        return p;
    }

    // An image's link, its checksums and the ROMs of MAME's that it is.
    function offer(image) {
        const item = document.createElement("li");
        const roms = image.matches.map((m) => m.set + "/" + m.rom + " (" + mame[m.set].description + ")");
        item.append(link(image.name, [image.bytes], "application/octet-stream"),
                    paragraph(say.sums(hex(image.crc), image.sha1)),
                    paragraph(roms.length > 0 ? say.matches(roms) : say.noMatch));
        images.append(item);
        saveAll.hidden = false;
    }

    const crcTable = Array.from({ length: 256 }, (_, n) => {
        for (let k = 0; k < 8; ++k)
            n = n & 1 ? 0xedb88320 ^ (n >>> 1) : n >>> 1;
        return n >>> 0;
    });

    function crc32(bytes) {
        let crc = 0xffffffff;
        for (const byte of bytes)
            crc = crcTable[(crc ^ byte) & 0xff] ^ (crc >>> 8);
        return (crc ^ 0xffffffff) >>> 0;
    }

    const hex = (crc) => crc.toString(16).padStart(8, "0");

    // Browsers give SHA-1 only to a page from disk, over HTTPS or from this
    // computer; elsewhere the CRC-32 stands alone.
    async function sha1(bytes) {
        if (!window.crypto || !crypto.subtle)
            return null;
        const digest = new Uint8Array(await crypto.subtle.digest("SHA-1", bytes));
        return Array.from(digest, (byte) => byte.toString(16).padStart(2, "0")).join("");
    }

    // An image with its checksums and the ROMs of MAME's sets that it is,
    // as MAME finds them in a zip: by size and CRC-32, whatever the name.
    async function describe(name, bytes) {
        const crc = crc32(bytes);
        const matches = [];
        for (const [setName, machine] of Object.entries(mame)) {
            for (const rom of machine.roms) {
                if (rom.size === bytes.length && parseInt(rom.crc, 16) === crc)
                    matches.push({ set: setName, rom: rom.name });
            }
        }
        return { name, bytes, crc, sha1: await sha1(bytes), matches };
    }

    // The set that MAME takes the images as: each ROM that it needs is
    // among them.
    function setOf(made) {
        const among = (setName, rom) =>
            made.some((image) => image.matches.some((m) => m.set === setName && m.rom === rom));
        return Object.keys(mame).find((setName) =>
            mame[setName].roms.every((rom) => rom.optional || among(setName, rom.name)));
    }

    // Little-endian fields, each a [value, bytes] pair, then the name.
    function record(fields, name) {
        const size = fields.reduce((sum, [, bytes]) => sum + bytes, 0);
        const out = new Uint8Array(size + name.length);
        const view = new DataView(out.buffer);
        let at = 0;
        for (const [value, bytes] of fields) {
            if (bytes === 2)
                view.setUint16(at, value, true);
            else
                view.setUint32(at, value, true);
            at += bytes;
        }
        out.set(Array.from(name, (c) => c.charCodeAt(0)), at);
        return out;
    }

    // The set that MAME takes from its ROM folder: the images under their
    // own names at the root, stored as they are, with a fixed date and no
    // extra field, so that its bytes depend on the images alone.
    function zip(made) {
        const DATE = (1 << 5) | 1; // 1980-01-01, at 00:00
        const parts = [];
        const central = [];
        let offset = 0;
        for (const { name, bytes, crc } of made) {
            // Version 1.0, no flags, stored, time, date, CRC-32, sizes,
            // the name's length and no extra field.
            const common = [[10, 2], [0, 2], [0, 2], [0, 2], [DATE, 2], [crc, 4], [bytes.length, 4],
                            [bytes.length, 4], [name.length, 2], [0, 2]];
            const local = record([[0x04034b50, 4], ...common], name);
            // Made by version 1.0; no comment, disk 0, no attributes.
            central.push(record([[0x02014b50, 4], [10, 2], ...common, [0, 2], [0, 2], [0, 2], [0, 4], [offset, 4]],
                                name));
            parts.push(local, bytes);
            offset += local.length + bytes.length;
        }
        const size = central.reduce((sum, part) => sum + part.length, 0);
        const end = record([[0x06054b50, 4], [0, 2], [0, 2], [made.length, 2], [made.length, 2], [size, 4],
                            [offset, 4], [0, 2]], "");
        return [...parts, ...central, end];
    }

    // Named after the set that the images are; where they are no one set,
    // fm7.zip, which MAME will find fault with.
    function offerSet(made) {
        const setName = setOf(made);
        set.append(link((setName || "fm7") + ".zip", zip(made), "application/zip"),
                   say.set(setName && mame[setName].description));
        if (!setName) {
            const warning = document.createElement("strong");
            warning.textContent = say.noSet;
            set.append(" ", warning);
        }
    }

    // The dump that each file chosen stands for; a string where the choice
    // is refused, saying why.
    function match(files) {
        const chosen = new Map();
        for (const file of files) {
            const dump = dumps.find((d) => d.name === fold(file.name));
            if (!dump)
                continue;
            if (chosen.has(dump))
                return say.twice(chosen.get(dump).name, file.name, dump.name);
            chosen.set(dump, file);
        }
        return chosen;
    }

    // Set once the first instance has told the jobs; where it cannot start,
    // why not.
    let started = false;
    let cannotStart = "";

    async function run(files, folders) {
        if (!started)
            return tell("unsupported", cannotStart);
        if (folders.length > 0)
            return tell("refused", say.folder(folders[0]));
        if (files.length === 0)
            return tell("refused", say.noFile(dumpNames()));
        const chosen = match(files);
        if (typeof chosen === "string")
            return tell("refused", chosen);
        const used = say.used(dumps.filter((d) => chosen.has(d)).map((d) => chosen.get(d).name));
        // Only the bytes that the cuts can read: a dump of gigabytes chosen
        // by mistake is never read whole.
        const contents = [];
        for (const [dump, file] of chosen) {
            try {
                contents.push([dump.name, new Uint8Array(await file.slice(0, dump.reads).arrayBuffer())]);
            } catch {
                return tell("refused", say.unreadable(file.name));
            }
        }
        const lines = [];
        const print = (line) => lines.push(line);
        const program = await romcutter({ wasmBinary: wasm, print: print, printErr: print });
        for (const [name, bytes] of contents)
            program.FS.writeFile(name, bytes);
        // The program stops at the first cut that fails, which may have
        // left its image partial; it tells how many it completed.
        let done;
        try {
            done = program._romcutter_run();
        } finally {
            report.textContent = lines.map((line) => line + "\n").join("");
        }
        const made = [];
        for (const job of jobs.slice(0, done))
            made.push(await describe(job.output, program.FS.readFile(job.output)));
        for (const image of made)
            offer(image);
        if (done === jobs.length) {
            offerSet(made);
            tell("done", say.done(made.length) + used);
        } else {
            tell("stopped", say.stopped + (made.length > 0 ? say.someMade : say.noneMade) + used);
        }
    }

    const why = (error) => (error && error.message ? error.message : String(error));

    // Choices are handled one after another, each as a whole.
    let queue = Promise.resolve();

    function handle(work) {
        const start = performance.now();
        queue = queue.then(async () => {
            report.setAttribute("aria-busy", "true");
            clear();
            try {
                await work();
            } catch (error) {
                tell("stopped", say.failed(why(error)));
            } finally {
                report.dataset.elapsedMs = String(Math.round(performance.now() - start));
                report.setAttribute("aria-busy", "false");
                report.dataset.run = String(Number(report.dataset.run) + 1);
            }
        });
    }

    // Emptied once taken, so that choosing the same files again, after
    // they changed on disk, is a choice too. A picker closed without a
    // choice changes nothing: the last run's images stay offered.
    input.addEventListener("change", () => {
        const files = Array.from(input.files);
        input.value = "";
        handle(() => run(files, []));
    });

    document.addEventListener("dragover", (event) => {
        event.preventDefault();
        event.dataTransfer.dropEffect = "copy";
        document.documentElement.classList.add("dragging");
    });
    document.addEventListener("dragleave", (event) => {
        if (event.relatedTarget === null)
            document.documentElement.classList.remove("dragging");
    });
    // A folder can only be told by its entry, which must be taken before
    // the handler returns.
    document.addEventListener("drop", (event) => {
        event.preventDefault();
        document.documentElement.classList.remove("dragging");
        const files = [];
        const folders = [];
        const items = event.dataTransfer.items;
        for (const item of items || []) {
            if (item.kind !== "file")
                continue;
            const entry = item.webkitGetAsEntry ? item.webkitGetAsEntry() : null;
            if (entry && entry.isDirectory)
                folders.push(entry.name);
            else if (item.getAsFile() !== null)
                files.push(item.getAsFile());
        }
        if (!items)
            files.push(...event.dataTransfer.files);
        handle(() => run(files, folders));
    });

    // One at a time: WebKit takes each download for a navigation, which the
    // next one would cancel at once. A choice made meanwhile waits, so that
    // no link is revoked before it is saved; the button stays in place,
    // with the focus, but takes no click until then.
    saveAll.addEventListener("click", () => {
        if (saveAll.getAttribute("aria-disabled") === "true")
            return;
        saveAll.setAttribute("aria-disabled", "true");
        const links = Array.from(images.querySelectorAll("a"));
        queue = queue.then(async () => {
            try {
                for (const a of links) {
                    a.click();
                    await new Promise((resolve) => setTimeout(resolve, 250));
                }
            } finally {
                saveAll.removeAttribute("aria-disabled");
            }
        });
    });

    // A first instance tells the program's jobs; the page is busy until then.
    // A browser without WebAssembly fails at the call itself.
    queue = Promise.resolve()
        .then(() => romcutter({ wasmBinary: wasm }))
        .then((program) => {
            learnJobs(program);
            started = true;
        })
        .catch((error) => {
            cannotStart = say.cannotStart(why(error));
            input.disabled = true;
            tell("unsupported", cannotStart);
        })
        .finally(() => report.setAttribute("aria-busy", "false"));
})();
