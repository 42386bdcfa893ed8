// The page itself: its words in the browser's language, the choices made
// in it, and what it shows and offers after each.

const lang = language();
const say = words[lang];
const $ = (id) => document.getElementById(id);
const input = $("dumps");
const report = $("report");
const outcome = $("outcome");
const images = $("images");
const saveAll = $("save-all");
const set = $("set");
const mame = JSON.parse($("mame").textContent);

document.documentElement.lang = lang;
if (say.html) {
    $("intro").textContent = say.html.intro($("intro").dataset.dumps.split(" "));
    $("choose").textContent = say.html.choose;
    $("drop").textContent = say.html.drop;
    report.setAttribute("aria-label", say.html.report);
    saveAll.textContent = say.html.saveAll;
}

// What changes as the page is used: the program, once started; the object
// URLs of the files offered; and the work queued, choices and saves, each
// done whole, one after another. Until the program has started, the page
// is busy.
const ready = start(Uint8Array.from(atob($("program").textContent.trim()), (c) => c.charCodeAt(0)));
let urls = [];
let queue = ready
    .catch((error) => {
        input.disabled = true;
        tell("unsupported", say.cannotStart(why(error)));
    })
    .finally(() => report.setAttribute("aria-busy", "false"));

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

// The outcome, the page's one live region; a warning, where given, stands
// out at its end.
function tell(kind, text, warning) {
    outcome.dataset.outcome = kind;
    outcome.textContent = text;
    if (warning) {
        const strong = document.createElement("strong");
        strong.textContent = warning;
        outcome.append(strong);
    }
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

async function run(files, folders) {
    let program;
    try {
        program = await ready;
    } catch (error) {
        return tell("unsupported", say.cannotStart(why(error)));
    }
    if (folders.length > 0)
        return tell("refused", say.folder(folders[0]));
    if (files.length === 0)
        return tell("refused", say.noFile(program.dumps.map((d) => d.name)));
    const matched = match(files, program.dumps);
    const twice = matched.find((m) => m.files.length > 1);
    if (twice)
        return tell("refused", say.twice(twice.files[0].name, twice.files[1].name, twice.dump.name));
    const chosen = matched.filter((m) => m.files.length === 1);
    const used = say.used(chosen.map((m) => m.files[0].name));
    // Only the bytes that the cuts can read: a dump of gigabytes chosen
    // by mistake is never read whole.
    const contents = [];
    for (const { dump, files: [file] } of chosen) {
        try {
            contents.push([dump.name, new Uint8Array(await file.slice(0, dump.reads).arrayBuffer())]);
        } catch {
            return tell("refused", say.unreadable(file.name));
        }
    }
    const lines = [];
    let done;
    try {
        done = await cut(program, contents, (line) => lines.push(line));
    } finally {
        report.textContent = lines.map((line) => line + "\n").join("");
    }
    const made = [];
    for (const image of done.images)
        made.push(await describe(image.name, image.bytes, mame));
    for (const image of made)
        offer(image);
    if (!done.complete)
        return tell("stopped", say.stopped + (made.length > 0 ? say.someMade : say.noneMade) + used);
    // The set is named after the set that the images are; where they are
    // no one set, fm7.zip, which MAME will find fault with.
    const setName = setOf(made, mame);
    const zipName = (setName || "fm7") + ".zip";
    set.append(link(zipName, zip(made), "application/zip"), say.set(setName && mame[setName].description));
    tell("done", say.done(made.length) + used, setName ? "" : say.noSet(zipName));
}

function handle(work) {
    const began = performance.now();
    queue = queue.then(async () => {
        report.setAttribute("aria-busy", "true");
        clear();
        try {
            await work();
        } catch (error) {
            tell("stopped", say.failed(why(error)));
        } finally {
            report.dataset.elapsedMs = String(Math.round(performance.now() - began));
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
