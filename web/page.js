// The page runs the program, built by Emscripten as the factory romcutter(),
// once for each choice of files: each run in a fresh instance, whose fresh
// folder holds only the dumps chosen. Everything here stays inside this
// function, clear of the names that Emscripten's script uses.
(function () {
    "use strict";

    const words = {
        en: {
            intro: (names) =>
                "This page cuts the FM-7 ROM images out of the ROM dumps " + list(names, "and") +
                ", here in your browser: the files never leave this computer.",
            choose: "Choose the dumps (several files at once):",
            drop: "Or drop them anywhere on this page.",
            report: "What the program printed",
            done: (count) => "All " + count + " images were made. Save them below.",
            stopped: "The run stopped, as the program says above.",
            someMade: " Only the images below were completed.",
            noneMade: " No image was completed.",
            failed: (error) => "The program failed: " + error,
            noFile: (names) => "No file was chosen. Choose " + list(names, "and") + ".",
            twice: (a, b, name) =>
                "\u201c" + a + "\u201d and \u201c" + b + "\u201d are both " + name + ": choose only one of them.",
            folder: (name) => "\u201c" + name + "\u201d is a folder. Choose or drop the dumps themselves.",
            unreadable: (name) => "\u201c" + name + "\u201d cannot be read. Choose it again, or copy it and choose the copy.",
            saveAll: "Save all images",
        },
        ja: {
            intro: (names) =>
                "このページは、ROM のダンプ " + list(names, "、") +
                " から FM-7 の ROM イメージを、このブラウザーの中で切り出します。ファイルがこのコンピューターの外に送られることはありません。",
            choose: "ダンプを選ぶ（複数のファイルをまとめて選べます）：",
            drop: "このページのどこかにドロップしても構いません。",
            report: "プログラムの表示",
            done: (count) => count + " つのイメージをすべて作りました。下から保存してください。",
            stopped: "処理は途中で止まりました。理由は上のプログラムの表示のとおりです。",
            someMade: "完成したのは下のイメージだけです。",
            noneMade: "完成したイメージはありません。",
            failed: (error) => "プログラムが異常終了しました：" + error,
            noFile: (names) => "ファイルが選ばれていません。" + list(names, "、") + " を選んでください。",
            twice: (a, b, name) =>
                "「" + a + "」と「" + b + "」はどちらも " + name + " です。どちらか一方だけを選んでください。",
            folder: (name) => "「" + name + "」はフォルダです。ダンプのファイルそのものを選ぶか、ドロップしてください。",
            unreadable: (name) => "「" + name + "」を読めませんでした。もう一度選ぶか、コピーを取ってから選んでください。",
            saveAll: "すべてのイメージを保存",
        },
    };

    function list(names, and) {
        if (and === "、")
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
    const wasm = Uint8Array.from(atob($("program").textContent.trim()), (c) => c.charCodeAt(0));

    document.documentElement.lang = lang;
    $("choose").textContent = say.choose;
    $("drop").textContent = say.drop;
    report.setAttribute("aria-label", say.report);
    saveAll.textContent = say.saveAll;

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
        saveAll.hidden = true;
        for (const url of urls)
            URL.revokeObjectURL(url);
        urls = [];
    }

    function tell(kind, text) {
        outcome.dataset.outcome = kind;
        outcome.textContent = text;
    }

    function offer(name, bytes) {
        const url = URL.createObjectURL(new Blob([bytes], { type: "application/octet-stream" }));
        urls.push(url);
        const link = document.createElement("a");
        link.href = url;
        link.download = name;
        link.textContent = name;
        const item = document.createElement("li");
        item.append(link);
        images.append(item);
        saveAll.hidden = false;
    }

    // A cut completed where the run ended with success, or went on to the
    // next cut: the program stops at the first cut that fails, and a cut
    // that failed may have left its image partial.
    function completed(lines, status) {
        const started = (job) => lines.some((line) => line.endsWith(" is cut for '" + job.output + "'"));
        return jobs.filter((job, i) => status === 0 || (i + 1 < jobs.length && started(jobs[i + 1])));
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

    async function run(files, folders) {
        if (folders.length > 0)
            return tell("refused", say.folder(folders[0]));
        if (files.length === 0)
            return tell("refused", say.noFile(dumpNames()));
        const chosen = match(files);
        if (typeof chosen === "string")
            return tell("refused", chosen);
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
        let status;
        try {
            status = program.callMain([]);
        } finally {
            report.textContent = lines.map((line) => line + "\n").join("");
        }
        const made = completed(lines, status);
        for (const job of made)
            offer(job.output, program.FS.readFile(job.output));
        if (status === 0)
            tell("done", say.done(made.length));
        else
            tell("stopped", say.stopped + (made.length > 0 ? say.someMade : say.noneMade));
    }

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
                tell("stopped", say.failed(error && error.message ? error.message : String(error)));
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
    // next one would cancel at once.
    saveAll.addEventListener("click", async () => {
        for (const link of images.querySelectorAll("a")) {
            link.click();
            await new Promise((resolve) => setTimeout(resolve, 250));
        }
    });

    // A first instance tells the program's jobs; the page is busy until then.
    queue = romcutter({ wasmBinary: wasm })
        .then((program) => {
            learnJobs(program);
            $("intro").textContent = say.intro(dumpNames());
        })
        .catch((error) => tell("stopped", say.failed(error && error.message ? error.message : String(error))))
        .finally(() => report.setAttribute("aria-busy", "false"));
})();
