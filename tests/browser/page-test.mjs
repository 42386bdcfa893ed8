#!/usr/bin/env node
// Drives the page in Chromium, Firefox and WebKit, case by case, and checks
// that it does what the program does on the same dumps.
//
//     page-test.mjs --reference WORDS [--engine NAME]... [--case NAME]
//                   [--screenshots DIR] PAGE.html
//
// WORDS start the program that the page's runs are compared with, as one
// string: a built romcutter, or node and romcutter.js. It runs in a fresh
// folder that holds the dumps that the page should have matched, and its
// report, exit status and images are what the page must show and offer.
// Each engine is started here: Debian's chromium and firefox-esr through
// puppeteer-core, and WebKit's MiniBrowser through WebKitWebDriver under
// xvfb-run. The cases run one after another in one page of each engine,
// opened from disk; those marked japanese run again in an engine that
// prefers Japanese. DIR receives a screenshot of each engine's page after
// a complete run, in each language.
//
// Prints a line for each case in each engine, the time that the page took
// for the runs timed, and "N passed, N failed"; exits 1 if any failed.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { parseArgs } from "node:util";
import puppeteer from "puppeteer-core";

const CHROMIUM = "/usr/bin/chromium";
const FIREFOX = "/usr/bin/firefox-esr";
const MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
// Longer than any choice takes, even of a dump of gigabytes: a page that
// reads one whole, or hangs, fails here.
const TIMEOUT_MS = 60000;
// What to kill if the test is stopped: puppeteer stops its browsers itself.
const running = new Set();

const options = parseArgs({
    options: {
        reference: { type: "string" },
        engine: { type: "string", multiple: true },
        case: { type: "string" },
        screenshots: { type: "string" },
    },
    allowPositionals: true,
});
const [pageFile] = options.positionals;
if (!pageFile || !options.values.reference || options.positionals.length !== 1) {
    console.error("usage: page-test.mjs --reference WORDS [--engine NAME]... [--case NAME] " +
                  "[--screenshots DIR] PAGE.html");
    process.exit(2);
}

// Root reads every file, whatever its mode. Without these two capabilities
// neither this test nor the browsers that it starts can, as no user can,
// and a file of mode 000 is a file that cannot be read.
if (process.getuid() === 0 && !process.env.PAGE_TEST_WITHOUT_DAC) {
    const caps = "-dac_override,-dac_read_search";
    const child = spawn("setpriv", [`--bounding-set=${caps}`, "--", process.execPath, ...process.argv.slice(1)],
                        { stdio: "inherit", env: { ...process.env, PAGE_TEST_WITHOUT_DAC: "1" } });
    for (const signal of ["SIGINT", "SIGTERM"])
        process.on(signal, () => child.kill(signal));
    child.on("error", (error) => {
        console.error(`page-test.mjs: cannot start setpriv: ${error.message}`);
        process.exit(1);
    });
    child.on("exit", (status) => process.exit(status ?? 1));
    await new Promise(() => {});
}

// Bytes that a text-mode stream would change or stop at, in every 16, as
// the end-to-end table's dumps have them.
const TRICKY = [0x0d, 0x0a, 0x1a, 0x00, 0xff];

function pattern(length, salt) {
    const bytes = Buffer.alloc(length);
    for (let i = 0; i < length; i++)
        bytes[i] = i % 16 < TRICKY.length ? TRICKY[i % 16] : (i * 37 + (i >> 8) + salt) & 0xff;
    return bytes;
}

// What a chosen entry is, besides a file of the bytes given.
const sparse = (head, size) => ({ sparse: head, size });
const folder = (files) => ({ folder: files });
const unreadable = (bytes) => ({ unreadable: bytes });

const FBASIC = pattern(0x7c00, 1);
const SUBMON = pattern(0x8000, 2);
const BOOTROM = pattern(0x600, 3);
const DUMPS = { "FBASIC.BIN": FBASIC, "SUBMON.BIN": SUBMON, "BOOTROM.BIN": BOOTROM };
const IMAGES = ["FBASIC30.ROM", "SUBSYS_C.ROM", "BOOT_BAS.ROM", "BOOT_DOS.ROM"];
const GIB3 = 3 * 2 ** 30;
// More than an engine reads for any case, but for a file of GIB3 read whole.
const READ_AT_MOST = 2 ** 30;

const choose = (files) => ({ how: "choose", files });
const drop = (files) => ({ how: "drop", files });
// A drop of text and no file, as of words or a link dragged from elsewhere.
const dropText = (text) => ({ how: "drop", files: {}, text });
// The files of the choice before, chosen again as they are.
const AGAIN = { how: "again" };
// The picker closed without a choice: no choice at all, and no run.
const CLOSED = { how: "close" };
const lower = (files) => Object.fromEntries(Object.entries(files).map(([n, e]) => [n.toLowerCase(), e]));

// Each case makes its choices in the page as it is after the case before,
// and is checked after the last: against the reference program's run over
// the dumps that the last choice holds, with the images named in offered;
// or, where refused names words, as refused before any run, with a line
// that holds those words. saveAll: save the images by the button too;
// japanese: run again where Japanese is preferred; served: in the page
// served over HTTP; timed: print the run's time; screenshot: save a
// picture of the page after it.
const CASES = [
    { name: "fresh page", choices: [] },
    { name: "complete run", choices: [choose(DUMPS)], offered: IMAGES, saveAll: true, japanese: true,
      timed: true, screenshot: true },
    { name: "names in lower case", choices: [choose(lower(DUMPS))], offered: IMAGES },
    { name: "one dump only", choices: [choose({ "FBASIC.BIN": FBASIC })], offered: ["FBASIC30.ROM"],
      japanese: true },
    // Had the first run's dumps stayed, the second would cut them.
    { name: "second run with other files",
      choices: [choose(DUMPS), choose({ "SUBMON.BIN": pattern(0x9000, 4), "BOOTROM.BIN": pattern(0x800, 5) })],
      offered: [] },
    { name: "dump ends inside the last cut",
      choices: [choose({ ...DUMPS, "BOOTROM.BIN": pattern(0x500, 6) })], offered: IMAGES.slice(0, 3) },
    // An old image chosen by mistake is no dump, and a large file, never read.
    { name: "other files chosen too",
      choices: [choose({ ...DUMPS, "README.TXT": Buffer.from("FM-7\n"), "FBASIC30.ROM": pattern(0x9000, 7),
                         "disk.img": sparse(pattern(0x100, 8), GIB3) })],
      offered: IMAGES },
    { name: "dump of 3 GiB", choices: [choose({ ...DUMPS, "FBASIC.BIN": sparse(FBASIC, GIB3) })],
      offered: IMAGES, timed: true },
    { name: "dumps dropped", choices: [drop(DUMPS)], offered: IMAGES },
    // Refused after a run, of which nothing may stay. No engine here tells
    // a change where the input, emptied by the page, stays empty; one that
    // did, as closing a picker once did where it held files, would meet this.
    { name: "change of no file", choices: [choose(DUMPS), choose({})], refused: Object.keys(DUMPS) },
    // What a user meets by dropping something that carries no file, even
    // a dump's name as text.
    { name: "text dropped", choices: [choose(DUMPS), dropText("FBASIC.BIN")], refused: Object.keys(DUMPS) },
    // The run's report and images stay, and can still be saved.
    { name: "picker closed", choices: [choose(DUMPS), CLOSED], offered: IMAGES },
    { name: "no matching name", choices: [choose({ "FBASIC.ROM": FBASIC, "SUBMON": SUBMON })], offered: [] },
    { name: "folder dropped", choices: [choose(DUMPS), drop({ dumps: folder(DUMPS) })], refused: ["dumps"] },
    { name: "file that cannot be read", choices: [choose({ ...DUMPS, "SUBMON.BIN": unreadable(SUBMON) })],
      refused: ["SUBMON.BIN"] },
    // As after a file that could not be read: a browser tells no change
    // where the files chosen are the ones chosen before.
    { name: "same files chosen again", choices: [choose(DUMPS), AGAIN], offered: IMAGES },
    { name: "two files for one dump",
      choices: [choose({ ...lower(DUMPS), "Fbasic.Bin": pattern(0x7c00, 9) })],
      refused: ["fbasic.bin", "Fbasic.Bin"], japanese: true },
    { name: "served from 127.0.0.1", served: true, choices: [choose(DUMPS)], offered: IMAGES },
];

// The page's side of the test, run inside it. Neither may use a name of the
// page's own.
function listen() {
    const seen = (window.__pageTest = window.__pageTest || { faults: [], busy: [], drops: [] });
    // Each value that the report's aria-busy takes, however briefly.
    new MutationObserver((records) => {
        for (const record of records) {
            if (record.target.id === "report")
                seen.busy.push(record.target.getAttribute("aria-busy"));
        }
    }).observe(document, { subtree: true, attributes: true, attributeFilter: ["aria-busy"] });
    // The types of what each drop carried, as the page is given them.
    document.addEventListener("drop", (event) => seen.drops.push([...event.dataTransfer.types]), true);
    document.addEventListener("securitypolicyviolation", (event) =>
        seen.faults.push(`CSP violation: ${event.effectiveDirective} ${event.blockedURI}`));
    window.addEventListener("error", (event) => seen.faults.push(`error: ${event.message}`));
    window.addEventListener("unhandledrejection", (event) =>
        seen.faults.push(`unhandled rejection: ${event.reason}`));
}

function pageState() {
    const report = document.getElementById("report");
    const outcome = document.getElementById("outcome");
    const input = document.getElementById("dumps");
    const label = document.querySelector('label[for="dumps"]');
    // The page's own words: every text and label outside the report and
    // the images, which are the program's.
    const words = [document.title];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (node.nodeType === Node.ELEMENT_NODE) {
            if (node.hasAttribute("aria-label"))
                words.push(node.getAttribute("aria-label"));
        } else if (!node.parentElement.closest("#report, #images, script, style") && node.data.trim()) {
            words.push(node.data.trim());
        }
    }
    // The width of ten characters of each line of the report that has
    // them: all equal in a monospace font. The first is left out: WebKit
    // counts the end of the line before it in.
    const texts = [];
    for (let node, walk = document.createTreeWalker(report, NodeFilter.SHOW_TEXT); (node = walk.nextNode());)
        texts.push(node);
    const range = document.createRange();
    const place = (index, set) => {
        for (const text of texts) {
            if (index <= text.length)
                return set.call(range, text, index);
            index -= text.length;
        }
    };
    const widths = [];
    let start = 0;
    for (const line of report.textContent.split("\n")) {
        if (line.length > 10) {
            place(start + 1, range.setStart);
            place(start + 11, range.setEnd);
            widths.push(range.getBoundingClientRect().width);
        }
        start += line.length + 1;
    }
    const seen = window.__pageTest || { faults: ["the test's listeners are gone"], busy: [], drops: [] };
    return {
        lang: document.documentElement.lang,
        run: Number(report.dataset.run),
        busy: report.getAttribute("aria-busy"),
        elapsed: report.dataset.elapsedMs,
        role: report.getAttribute("role"),
        report: report.textContent,
        widths,
        outcome: outcome.dataset.outcome ?? null,
        said: outcome.textContent.trim(),
        items: document.querySelectorAll("#images > *").length,
        links: [...document.querySelectorAll("#images a")].map((a) => a.getAttribute("download")),
        blobs: [...document.querySelectorAll("#images a")].every((a) => a.href.startsWith("blob:")),
        saveAllHidden: document.getElementById("save-all").hidden,
        dragging: document.documentElement.classList.contains("dragging"),
        picker: input.type === "file" && input.multiple && Boolean(label && label.textContent.trim()),
        words,
        faults: seen.faults.splice(0),
        wasBusy: seen.busy.splice(0),
        drops: seen.drops.splice(0),
    };
}

// A drop that the page makes itself, of files made from the bytes given,
// and of the text given: the drivers of these engines cannot drop files
// from the disk, nor text.
function dropInPage(files, text) {
    const transfer = new DataTransfer();
    for (const [name, base64] of files)
        transfer.items.add(new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], name));
    if (text !== null)
        transfer.setData("text/plain", text);
    for (const type of ["dragover", "drop"])
        document.documentElement.dispatchEvent(new DragEvent(type, { dataTransfer: transfer, bubbles: true,
                                                                    cancelable: true }));
}

// Empties the input, which fires no event; then, where asked, tells the
// page of a choice of no file, as puppeteer does in Chromium.
function emptyInput(change) {
    const input = document.getElementById("dumps");
    input.value = "";
    if (change)
        input.dispatchEvent(new Event("change", { bubbles: true }));
}

// What an engine fires where its picker is closed without a choice; as
// puppeteer's FileChooser.cancel() does in Chromium, the event is made here.
function closePicker() {
    document.getElementById("dumps").dispatchEvent(new Event("cancel", { bubbles: true }));
}

function click(selector, index) {
    document.querySelectorAll(selector)[index].click();
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The bytes that the live processes of a process group have read, as
// /proc counts them: an engine that reads a dump of gigabytes whole shows.
function bytesRead(group) {
    let total = 0;
    for (const pid of fs.readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
        try {
            const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
            // After the name: the state, the parent, the group.
            if (Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[2]) === group)
                total += Number(/^rchar: (\d+)$/m.exec(fs.readFileSync(`/proc/${pid}/io`, "utf8"))[1]);
        } catch {
            // Ended in the meantime.
        }
    }
    return total;
}

function freePort() {
    return new Promise((resolve, reject) => {
        const server = net.createServer().listen(0, "127.0.0.1", () => {
            const { port } = server.address();
            server.close(() => resolve(port));
        });
        server.on("error", reject);
    });
}

// Chromium and Firefox, through puppeteer-core. The listeners go into the
// page before its own script runs, and its console errors are faults too.
async function puppeteerEngine(name, lang, home) {
    const downloads = path.join(home, "downloads");
    fs.mkdirSync(downloads, { recursive: true });
    const launch = name === "chromium" ? {
        executablePath: CHROMIUM,
        userDataDir: path.join(home, "profile"),
        args: ["--no-sandbox", "--disable-background-networking", "--disable-component-update",
               "--disable-sync", "--no-first-run", `--lang=${lang}`, `--accept-lang=${lang}`],
    } : {
        browser: "firefox",
        protocol: "webDriverBiDi",
        executablePath: FIREFOX,
        extraPrefsFirefox: {
            "intl.accept_languages": lang,
            "intl.locale.requested": lang,
            "browser.download.dir": downloads,
            "browser.download.folderList": 2,
            "browser.download.useDownloadDir": true,
            "browser.download.always_ask_before_handling_new_types": false,
        },
    };
    const browser = await puppeteer.launch({ headless: true, ...launch });
    const faults = [];
    try {
        if (name === "chromium") {
            const session = await browser.target().createCDPSession();
            await session.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });
        }
        const page = await browser.newPage();
        await page.setViewport({ width: 1000, height: 900 });
        page.on("pageerror", (error) => faults.push(`page error: ${error.message}`));
        page.on("console", (message) => {
            if (message.type() === "error")
                faults.push(`console error: ${message.text()}`);
        });
        await page.evaluateOnNewDocument(listen);
        // Puppeteer starts the browser in a process group of its own.
        const group = browser.process().pid;
        return {
            downloads,
            bytesRead: () => bytesRead(group),
            open: (url) => page.goto(url, { waitUntil: "load" }),
            run: (fn, ...args) => page.evaluate(fn, ...args),
            faults: () => faults.splice(0),
            // Firefox's driver takes files of the names and sizes chosen
            // before for the same, and tells no change: each new choice
            // starts from an empty input. Files chosen again are given as
            // they are, as a user would choose them.
            choose: async (paths, again) => {
                if (!again)
                    await page.evaluate(emptyInput, paths.length === 0);
                if (paths.length > 0)
                    await (await page.$("#dumps")).uploadFile(...paths);
            },
            drop: name === "chromium" ? async (entries, text) => {
                const data = { items: text === undefined ? [] : [{ mimeType: "text/plain", data: text }],
                               files: entries.map((entry) => entry.path), dragOperationsMask: 1 };
                const session = await page.createCDPSession();
                for (const type of ["dragEnter", "dragOver", "drop"])
                    await session.send("Input.dispatchDragEvent", { type, x: 200, y: 200, data });
                await session.detach();
            } : null,
            screenshot: (file) => page.screenshot({ path: file, fullPage: true }),
            close: () => browser.close(),
        };
    } catch (error) {
        await browser.close();
        throw error;
    }
}

// WebKit: WebKitWebDriver starts MiniBrowser, on a display of xvfb-run's,
// and takes plain W3C WebDriver calls. It prefers the language of its
// locale, which localedef makes here from Debian's locale sources, and saves
// downloads into its home. It has no way to run a script before the page's
// own, nor to show the console: its listeners start once the page has loaded.
async function webkitEngine(name, lang, home) {
    const env = { ...process.env, HOME: home, LANG: "C.UTF-8" };
    if (lang === "ja") {
        const locales = path.join(home, "locale");
        fs.mkdirSync(locales);
        const made = spawnSync("localedef", ["-i", "ja_JP", "-f", "UTF-8", path.join(locales, "ja_JP.UTF-8")]);
        if (made.status !== 0)
            throw new Error(`localedef cannot make ja_JP.UTF-8: ${made.stderr}`);
        Object.assign(env, { LOCPATH: locales, LANG: "ja_JP.UTF-8" });
    }
    const port = await freePort();
    const driver = spawn("xvfb-run", ["-a", "-s", "-screen 0 1280x1024x24", "WebKitWebDriver", `--port=${port}`],
                         { env, detached: true, stdio: ["ignore", "ignore", "pipe"] });
    let driverErrors = "";
    driver.stderr.on("data", (data) => { driverErrors += data; });
    const stop = () => { try { process.kill(-driver.pid, "SIGKILL"); } catch {} };
    running.add(stop);

    async function call(method, where, body) {
        const response = await fetch(`http://127.0.0.1:${port}${where}`, {
            method, headers: { "content-type": "application/json" }, body: body && JSON.stringify(body) });
        const answer = await response.json();
        if (!response.ok)
            throw new Error(`WebDriver ${method} ${where}: ${JSON.stringify(answer.value)}`);
        return answer.value;
    }
    try {
        for (let start = Date.now(); ; await sleep(100)) {
            try {
                await call("GET", "/status");
                break;
            } catch (error) {
                if (Date.now() - start > 30000)
                    throw new Error(`WebKitWebDriver did not start: ${error.message} ${driverErrors}`);
            }
        }
        const { sessionId } = await call("POST", "/session", { capabilities: { alwaysMatch: {
            "webkitgtk:browserOptions": { binary: MINIBROWSER, args: ["--automation"] } } } });
        const session = `/session/${sessionId}`;
        await call("POST", `${session}/window/rect`, { width: 1000, height: 1300 });
        const run = async (fn, ...args) => {
            const script = `const args = Array.prototype.slice.call(arguments, 0, -1);
                const done = arguments[arguments.length - 1];
                Promise.resolve().then(() => (${fn}).apply(null, args))
                    .then((value) => done({ value }), (error) => done({ error: String(error) }));`;
            const answer = await call("POST", `${session}/execute/async`, { script, args });
            if (answer.error)
                throw new Error(answer.error);
            return answer.value;
        };
        const input = async () => Object.values(await call("POST", `${session}/element`,
                                                          { using: "css selector", value: "#dumps" }))[0];
        return {
            downloads: home,
            bytesRead: () => bytesRead(driver.pid),
            open: async (url) => {
                await call("POST", `${session}/url`, { url });
                await run(listen);
            },
            run,
            faults: () => [],
            // Send Keys adds to the files chosen before, and Clear tells a
            // change only where the input holds files: each new choice
            // starts from an empty input. Files chosen again are added to
            // what the input holds: as they are chosen, where the page has
            // emptied it; else as two files for each dump, and the case
            // fails, as it does where the engine tells no change.
            choose: async (paths, again) => {
                if (!again)
                    await run(emptyInput, paths.length === 0);
                if (paths.length > 0)
                    await call("POST", `${session}/element/${await input()}/value`, { text: paths.join("\n") });
            },
            drop: null,
            screenshot: async (file) =>
                fs.writeFileSync(file, Buffer.from(await call("GET", `${session}/screenshot`), "base64")),
            close: async () => {
                try {
                    await call("DELETE", session);
                } finally {
                    stop();
                    running.delete(stop);
                }
            },
        };
    } catch (error) {
        stop();
        running.delete(stop);
        throw error;
    }
}

const ENGINES = { chromium: puppeteerEngine, firefox: puppeteerEngine, webkit: webkitEngine };

// The files of a choice, made in a fresh folder; their paths, in order.
function make(where, files) {
    fs.mkdirSync(where, { recursive: true });
    return Object.entries(files).map(([name, entry]) => {
        const file = path.join(where, name);
        if (entry.folder) {
            make(file, entry.folder);
        } else if (entry.sparse) {
            fs.writeFileSync(file, entry.sparse);
            fs.truncateSync(file, entry.size);
        } else if (entry.unreadable) {
            fs.writeFileSync(file, entry.unreadable, { mode: 0 });
        } else {
            fs.writeFileSync(file, entry);
        }
        return { name, path: file, entry };
    });
}

// The reference program's run in a fresh folder that holds the files that
// match a dump's name, under that name.
function reference(where, entries) {
    fs.mkdirSync(where);
    const dumps = Object.keys(DUMPS);
    for (const { name, path: file } of entries) {
        if (dumps.includes(name.toUpperCase()))
            fs.linkSync(file, path.join(where, name.toUpperCase()));
    }
    const [program, ...words] = options.values.reference.split(/\s+/).filter(Boolean);
    const done = spawnSync(program, words, { cwd: where, timeout: TIMEOUT_MS, stdio: ["ignore", "pipe", "pipe"] });
    if (done.error || done.status === null)
        throw new Error(`the reference program did not run: ${done.error?.message ?? done.signal}`);
    return { report: done.stdout.toString(), status: done.status, folder: where };
}

// Says how got differs from what was expected, if it does: for a text of
// lines, at the first line that differs.
function differ(said, what, got, expected) {
    if (JSON.stringify(got) === JSON.stringify(expected))
        return;
    if (typeof got === "string" && typeof expected === "string") {
        const [have, want] = [got.split("\n"), expected.split("\n")];
        const at = want.findIndex((line, i) => line !== have[i]);
        const i = at < 0 ? want.length : at;
        said.push(`${what}, line ${i + 1}: ${JSON.stringify(have[i] ?? null)}\n` +
                  `    expected: ${JSON.stringify(want[i] ?? null)}`);
        return;
    }
    said.push(`${what}: ${JSON.stringify(got)}\n    expected: ${JSON.stringify(expected)}`);
}

async function waitFor(tab, test, what) {
    let state;
    for (const start = Date.now(); Date.now() - start < TIMEOUT_MS; await sleep(50)) {
        state = await tab.run(pageState);
        tab.seen.push(...state.faults, ...tab.faults());
        tab.busy.push(...state.wasBusy);
        tab.drops.push(...state.drops);
        if (test(state))
            return state;
    }
    const { run, busy, outcome, said } = state;
    throw new Error(`${what} within ${TIMEOUT_MS} ms; the page: ${JSON.stringify({ run, busy, outcome, said })}`);
}

// The files saved in the downloads folder, hidden ones aside; none while
// one is still being written.
function saved(folder) {
    const names = fs.readdirSync(folder, { withFileTypes: true })
        .filter((entry) => entry.isFile() && !entry.name.startsWith(".")).map((entry) => entry.name);
    return names.some((name) => /\.(crdownload|part)$/.test(name)) ? null : names.sort();
}

function emptyDownloads(folder) {
    for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
        if (entry.isFile() && !entry.name.startsWith("."))
            fs.rmSync(path.join(folder, entry.name));
    }
}

// How the files saved differ from the reference's images wanted, in words.
function savedDiffers(folder, want, expected) {
    const got = saved(folder);
    const said = [];
    differ(said, "saved", got ?? "files still being written", want);
    for (const name of (got ?? []).filter((n) => want.includes(n))) {
        const bytes = fs.readFileSync(path.join(folder, name));
        const image = fs.readFileSync(path.join(expected.folder, name));
        if (!bytes.equals(image)) {
            const at = bytes.findIndex((byte, i) => byte !== image[i]);
            said.push(`${name} saved: ${bytes.length} bytes, not the program's ${image.length}; ` +
                      `they part at byte ${at < 0 ? Math.min(bytes.length, image.length) : at}`);
        }
    }
    return said;
}

// Clicks the element given and waits for the files wanted to be saved.
async function save(tab, selector, index, want, expected, said) {
    await tab.run(click, selector, index);
    let differs = [];
    for (const start = Date.now(); Date.now() - start < 10000; await sleep(100)) {
        differs = savedDiffers(tab.downloads, want, expected);
        if (differs.length === 0)
            return;
    }
    said.push(`after a click on ${selector} ${index + 1}:`, ...differs);
}

// Each image by its own link, one after another; then all by the button.
async function checkSaved(tab, offered, expected, saveAll, said) {
    emptyDownloads(tab.downloads);
    for (const i of offered.keys())
        await save(tab, "#images a", i, offered.slice(0, i + 1).sort(), expected, said);
    if (saveAll) {
        emptyDownloads(tab.downloads);
        await save(tab, "#save-all", 0, [...offered].sort(), expected, said);
    }
}

// Makes the case's choices in the tab and checks the page after the last;
// returns what is wrong, the page's state and its words.
async function runCase(tab, engine, test, where) {
    const said = [];
    if (test.served) {
        requests.length = 0;
        await tab.open(`${served}/romcutter.html`);
        await waitFor(tab, (s) => s.busy === "false", "the page was not ready");
    }
    const before = await waitFor(tab, (s) => s.busy === "false", "the page was not ready");
    const read = tab.bytesRead();
    tab.busy = [];
    tab.drops = [];
    let expected = null;
    let entries = [];
    let runs = 0;
    for (const [i, choice] of test.choices.entries()) {
        if (choice.files)
            entries = make(path.join(where, `choice${i}`), choice.files);
        if (i === test.choices.length - 1 && !test.refused)
            expected = reference(path.join(where, "reference"), entries);
        if (choice === CLOSED) {
            // Time enough for a run that it should not have started.
            await tab.run(closePicker);
            await sleep(500);
            continue;
        }
        if (choice.how !== "drop") {
            await tab.choose(entries.map((entry) => entry.path), choice === AGAIN);
        } else if (tab.drop) {
            await tab.drop(entries, choice.text);
        } else {
            if (entries.some((entry) => entry.entry.folder))
                return { skipped: `${engine}'s driver can neither drop a folder nor make one in a page's drop` };
            await tab.run(dropInPage, entries.map((e) => [e.name, fs.readFileSync(e.path).toString("base64")]),
                          choice.text ?? null);
        }
        runs++;
        await waitFor(tab, (s) => s.run >= before.run + runs && s.busy === "false",
                      `choice ${i + 1} was not handled`);
        // A drop of text that came as something else would prove nothing.
        if (choice.text !== undefined)
            differ(said, `what drop ${i + 1} carried`, tab.drops.at(-1) ?? null, ["text/plain"]);
    }
    const state = await waitFor(tab, (s) => s.busy === "false", "the page was not ready");
    differ(said, "data-run", state.run, before.run + runs);
    if (tab.bytesRead() - read > READ_AT_MOST)
        said.push(`the engine read ${tab.bytesRead() - read} bytes for the case: it read a file whole`);
    if (test.choices.length === 0) {
        differ(said, "lang", state.lang, tab.lang);
        differ(said, "a labelled picker for several files", state.picker, true);
        differ(said, "the report's role", state.role, "log");
        differ(said, "outcome", [state.outcome, state.said], [null, ""]);
    } else if (!/^\d+(\.\d+)?$/.test(state.elapsed ?? "")) {
        said.push(`data-elapsed-ms: ${JSON.stringify(state.elapsed)}, not a number of milliseconds`);
    }
    const offered = test.offered ?? [];
    if (test.refused) {
        differ(said, "outcome", state.outcome, "refused");
        for (const words of test.refused) {
            if (!state.said.includes(words))
                said.push(`the line ${JSON.stringify(state.said)} does not name ${words}`);
        }
        if (!state.said)
            said.push("no line says why the choice was refused");
        differ(said, "report", state.report, "");
    } else if (expected) {
        differ(said, "outcome", state.outcome, expected.status === 0 ? "done" : "stopped");
        differ(said, "report", state.report, expected.report);
        if (!tab.busy.includes("true"))
            said.push(`the report's aria-busy was never "true" during the run: ${JSON.stringify(tab.busy)}`);
        if (Math.max(...state.widths) - Math.min(...state.widths) > 0.5) {
            said.push("the report is not in a monospace font: ten characters of its lines are " +
                      `${state.widths.map((w) => w.toFixed(1)).join(", ")} pixels wide`);
        }
    }
    differ(said, "images offered", state.links, offered);
    differ(said, "items in the list of images", state.items, offered.length);
    differ(said, "images offered as blob: URLs", state.blobs, true);
    differ(said, "save-all hidden", state.saveAllHidden, offered.length === 0);
    differ(said, "the page still marked for a drop", state.dragging, false);
    // Saved only where the images offered are those expected, or said not to be.
    if (offered.length > 0 && JSON.stringify(state.links) === JSON.stringify(offered))
        await checkSaved(tab, offered, expected, test.saveAll, said);
    // Faults that come late, as a request made after the load, are seen too.
    await sleep(100);
    const last = await tab.run(pageState);
    said.push(...tab.seen.splice(0), ...last.faults, ...tab.faults());
    if (test.served)
        differ(said, `requests to ${served}`, requests, ["GET /romcutter.html"]);
    return { said, state };
}

// The words of the same case in Japanese: the page's own words change; the
// report, the outcome and the images do not.
function compareJapanese(english, japanese, said) {
    differ(said, "lang", japanese.lang, "ja");
    for (const key of ["report", "outcome", "links"])
        differ(said, `${key} in Japanese`, japanese[key], english[key]);
    if (japanese.words.length !== english.words.length) {
        differ(said, "the page's words in Japanese", japanese.words, english.words);
        return;
    }
    // Prose has words of small letters; a name such as FBASIC.BIN, none.
    english.words.forEach((words, i) => {
        if (/[a-z]{2,}/.test(words) && !/[\u3040-\u30ff\u3400-\u9fff]/.test(japanese.words[i]))
            said.push(`not in Japanese: ${JSON.stringify(japanese.words[i])} (in English: ${JSON.stringify(words)})`);
    });
}

// The page over HTTP, from a server that notes every request.
const requests = [];
const page = fs.readFileSync(pageFile);
const server = http.createServer((request, response) => {
    requests.push(`${request.method} ${request.url}`);
    if (request.url !== "/romcutter.html") {
        response.writeHead(404).end();
        return;
    }
    response.writeHead(200, { "content-type": "text/html" }).end(page);
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const served = `http://127.0.0.1:${server.address().port}`;
const fileUrl = `file://${path.resolve(pageFile)}`;

const temporary = fs.mkdtempSync(path.join(os.tmpdir(), "romcutter-page-"));
for (const signal of ["SIGINT", "SIGTERM"]) {
    process.on(signal, () => {
        for (const stop of running)
            stop();
        fs.rmSync(temporary, { recursive: true, force: true });
        process.exit(1);
    });
}

const engines = options.values.engine ?? Object.keys(ENGINES);
const cases = CASES.filter((test) => !options.values.case || test.name === options.values.case);
if (cases.length === 0 || engines.some((engine) => !ENGINES[engine])) {
    console.error(`page-test.mjs: the cases are: ${CASES.map((t) => t.name).join(", ")}; ` +
                  `the engines: ${Object.keys(ENGINES).join(", ")}`);
    process.exit(2);
}

let passed = 0;
let failed = 0;
let skipped = 0;
const timings = [];

async function start(engine, lang) {
    const home = fs.mkdtempSync(path.join(temporary, `${engine}-${lang}-`));
    const tab = await ENGINES[engine](engine, lang, home);
    Object.assign(tab, { lang, seen: [], busy: [], drops: [] });
    await tab.open(fileUrl);
    return tab;
}

function print(engine, test, outcome) {
    if (outcome.skipped) {
        skipped++;
        console.log(`skipped ${engine}: ${test.name}: ${outcome.skipped}`);
    } else if (outcome.said.length > 0) {
        failed++;
        console.log(`FAILED ${engine}: ${test.name}\n  ${outcome.said.join("\n  ")}`);
    } else {
        passed++;
        console.log(`ok ${engine}: ${test.name}`);
    }
}

// Runs a case in the engine, in English and, where the case says, in
// Japanese; returns what is wrong, or why it was skipped.
async function check(engine, tab, test, where) {
    const english = await runCase(await tab("en"), engine, test, where);
    if (english.skipped || !test.japanese)
        return english;
    const japanese = await runCase(await tab("ja"), engine, test, `${where}-ja`);
    const said = [...english.said, ...japanese.said.map((line) => `in Japanese: ${line}`)];
    compareJapanese(english.state, japanese.state, said);
    return { said, state: english.state };
}

for (const engine of engines) {
    // Each language's engine is started once, when a case first needs it.
    const started = {};
    const tab = (lang) => (started[lang] ??= start(engine, lang));
    const times = [];
    for (const [n, test] of cases.entries()) {
        const where = path.join(temporary, `${engine}-${n}`);
        let outcome;
        try {
            outcome = await check(engine, tab, test, where);
            if (test.screenshot && options.values.screenshots && !outcome.skipped) {
                fs.mkdirSync(options.values.screenshots, { recursive: true });
                for (const lang of test.japanese ? ["en", "ja"] : ["en"])
                    await (await tab(lang)).screenshot(path.join(options.values.screenshots, `${engine}-${lang}.png`));
            }
            if (test.timed && outcome.state)
                times.push(`${test.name} ${Math.round(outcome.state.elapsed)} ms`);
        } catch (error) {
            outcome = { said: [error.message] };
        }
        print(engine, test, outcome);
        fs.rmSync(where, { recursive: true, force: true });
        fs.rmSync(`${where}-ja`, { recursive: true, force: true });
    }
    for (const opened of Object.values(started))
        await opened.then((t) => t.close(), () => {});
    if (times.length > 0)
        timings.push(`${engine}: ${times.join(", ")}`);
}
server.close();
fs.rmSync(temporary, { recursive: true, force: true });
for (const line of timings)
    console.log(`time from choice to end of run, ${line}`);
console.log(`${passed} passed, ${failed} failed${skipped ? `, ${skipped} skipped` : ""}`);
process.exit(failed > 0 ? 1 : 0);
