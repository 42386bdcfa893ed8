#!/usr/bin/env node
// Drives the page in Chromium, Firefox and WebKit, case by case, and checks
// that it does what the program does on the same dumps.
//
//     page-test.mjs --reference WORDS [--engine NAME]... [--case NAME]
//                   [--screenshots DIR] [--soak RUNS] PAGE.html
//
// WORDS start the program that the page's runs are compared with, as one
// string: a built romcutter, or node and romcutter.js. It runs in a fresh
// folder that holds the dumps that the page should have matched, and its
// report, exit status and images are what the page must show and offer.
// Each engine is started here: Debian's chromium and firefox-esr through
// puppeteer-core, and WebKit's MiniBrowser through WebKitWebDriver under
// xvfb-run. The cases run one after another in one page of each engine,
// opened from disk; those marked japanese run again in an engine that
// prefers Japanese. After the cases, each engine runs axe-core over the page
// after a complete run, in a tab of its own, in each language and scheme, at
// the usual width and at 360 px; Chromium also drives it by keyboard alone;
// each zip must be the same in every engine. DIR receives a screenshot of
// each engine's page after a complete run, in each language, and at 360 px
// in the dark scheme. RUNS: so many complete runs in one Chromium tab, with
// the memory of its processes after 20 and after all.
//
// Prints a line for each case in each engine, the time that the page took
// for the runs timed, and "N passed, N failed"; exits 1 if any failed.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import { createRequire } from "node:module";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import zlib from "node:zlib";
import { createHash } from "node:crypto";
import puppeteer from "puppeteer-core";
import { launchChromium } from "./chromium.mjs";

const FIREFOX = "/usr/bin/firefox-esr";
const MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
// Longer than any choice takes, even of a dump of gigabytes: a page that
// reads one whole, or hangs, fails here.
const TIMEOUT_MS = 60000;
// The width of every tab, but where a case asks for a small screen's.
const WIDTH = 1000;
const SMALL = 360;
// What to kill if the test is stopped: puppeteer stops its browsers itself.
const running = new Set();

const options = parseArgs({
    options: {
        reference: { type: "string" },
        engine: { type: "string", multiple: true },
        case: { type: "string" },
        screenshots: { type: "string" },
        soak: { type: "string" },
    },
    allowPositionals: true,
});
const [pageFile] = options.positionals;
if (!pageFile || !options.values.reference || options.positionals.length !== 1) {
    console.error("usage: page-test.mjs --reference WORDS [--engine NAME]... [--case NAME] " +
                  "[--screenshots DIR] [--soak RUNS] PAGE.html");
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

// Dumps whose images carry the CRC-32s of a MAME set, or of none, as
// tests/forced-dumps.py makes them.
function forced(set) {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), "romcutter-forced-"));
    try {
        const script = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "forced-dumps.py");
        const done = spawnSync("python3", [script, set], { cwd: folder, encoding: "utf8" });
        if (done.status !== 0)
            throw new Error(`forced-dumps.py ${set} failed: ${done.stderr}`);
        return Object.fromEntries(["FBASIC.BIN", "SUBMON.BIN", "BOOTROM.BIN"].map(
            (name) => [name, fs.readFileSync(path.join(folder, name))]));
    } finally {
        fs.rmSync(folder, { recursive: true, force: true });
    }
}

// The ROMs of the sets of MAME 0.251's FM-7 driver that an image of each
// CRC-32 is, as set/ROM: those that `mame -listxml fm7 fmnew7 fm8 fm77av
// fm7740sx fm11 fm16beta` lists with that CRC-32, each of the size of the
// images that have it here. An image of any other CRC-32 is none.
const KNOWN = {
    "87c98494": ["fm7/fbasic300.rom"],
    a96d19b6: ["fmnew7/fbasic302.rom", "fm77av/fbasic30.rom", "fm7740sx/fbasic30.rom"],
    e80ed96c: ["fm8/fbasic10.rom"],
    "24cec93f": ["fm7/subsys_c.rom", "fmnew7/subsys_c.rom", "fm77av/subsys_c.rom", "fm7740sx/subsys_c.rom"],
    "979f9046": ["fm8/subsys_8.rom"],
    c70f0c74: ["fm7/boot_bas.rom", "fmnew7/boot_bas.rom"],
    "8260267a": ["fm8/bootbas8.rom"],
    bf441864: ["fm7/boot_dos_a.rom"],
    "198614ff": ["fmnew7/boot_dos.rom"],
    "1ed5a506": ["fm8/bootdos8.rom"],
};
// The machine that each set is, as the page names it.
const MACHINES = { fm7: "FM-7", fmnew7: "FM-NEW7", fm8: "FM-8" };

const crc32 = (bytes) => zlib.crc32(bytes).toString(16).padStart(8, "0");

function bootBasTwice() {
    const bootrom = Buffer.from(forced("fm7")["BOOTROM.BIN"]);
    bootrom.copy(bootrom, 0x400, 0, 0x200);
    return bootrom;
}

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
// A click on "Save all images", followed at once by the next choice.
const SAVE_ALL = { how: "save all" };
const lower = (files) => Object.fromEntries(Object.entries(files).map(([n, e]) => [n.toLowerCase(), e]));

// Each case makes its choices in the page as it is after the case before,
// and is checked after the last: against the reference program's run over
// the dumps that the last choice holds, with the images named in offered;
// or, where refused names words, as refused before any run, with a line
// that holds those words. saveAll: save the images by the button too;
// japanese: run again where Japanese is preferred; served: in the page
// served over HTTP; timed: print the run's time; screenshot: save a
// picture of the page after it. set: the MAME set that a complete run's
// images are, which names the zip; without, they are none, and the zip is
// fm7.zip with a warning. unstarted: in a copy of the page that cannot
// start its program (see UNSTARTED), which must say that the browser
// cannot run it, with the engine's words for why and no advice on how to
// build it, and refuse each choice so.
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
    { name: "fm7's set", choices: [choose(forced("fm7"))], offered: IMAGES, set: "fm7" },
    { name: "fmnew7's set", choices: [choose(forced("fmnew7"))], offered: IMAGES, set: "fmnew7", japanese: true },
    { name: "fm8's set", choices: [choose(forced("fm8"))], offered: IMAGES, set: "fm8" },
    // Each image is a ROM of fm7's, but one of its ROMs is none of them:
    // BOOT_DOS.ROM is cut from a copy of BOOT_BAS.ROM's range.
    { name: "images short of a set", choices: [choose({ ...forced("fm7"), "BOOTROM.BIN": bootBasTwice() })],
      offered: IMAGES },
    // The images of the first run are saved whole, and then the choice made
    // meanwhile runs.
    { name: "choice while saving all", choices: [choose(DUMPS), SAVE_ALL, choose({ "FBASIC.BIN": FBASIC })],
      offered: ["FBASIC30.ROM"] },
    { name: "program that cannot start", unstarted: "csp", choices: [drop(DUMPS)], refused: [], japanese: true },
    { name: "browser without WebAssembly", unstarted: "none", choices: [drop(DUMPS)], refused: [], japanese: true },
    { name: "served from 127.0.0.1", served: true, choices: [choose(DUMPS)], offered: IMAGES },
];

// The page's side of the test, run inside it. Neither may use a name of the
// page's own.
function listen() {
    const seen = (window.__pageTest = window.__pageTest || { faults: [], busy: [], drops: [] });
    // The object URLs that the page has made and not yet revoked.
    if (!seen.urls) {
        seen.urls = new Set();
        const { createObjectURL, revokeObjectURL } = URL;
        URL.createObjectURL = (object) => {
            const url = createObjectURL.call(URL, object);
            seen.urls.add(url);
            return url;
        };
        URL.revokeObjectURL = (url) => {
            seen.urls.delete(url);
            revokeObjectURL.call(URL, url);
        };
    }
    // Each compile of WebAssembly from bytes: the page compiles its program
    // once, and makes each instance from that module.
    if (seen.compiles === undefined && window.WebAssembly) {
        seen.compiles = 0;
        const { compile, instantiate } = WebAssembly;
        WebAssembly.compile = (...args) => {
            seen.compiles++;
            return compile.apply(WebAssembly, args);
        };
        WebAssembly.instantiate = (source, ...args) => {
            if (!(source instanceof WebAssembly.Module))
                seen.compiles++;
            return instantiate.call(WebAssembly, source, ...args);
        };
    }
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
        } else if (!node.parentElement.closest("#report, #images, #set a, script, style, noscript") &&
                   node.data.trim()) {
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
    const seen = window.__pageTest ||
        { faults: ["the test's listeners are gone"], busy: [], drops: [], urls: new Set() };
    const set = document.querySelector("#set a");
    // Where a screen reader reads changes aloud: any element that is a live
    // region, by its aria-live or by its role, but for aria-live="off".
    const live = [...document.querySelectorAll("[aria-live], [role=log], [role=status], [role=alert], " +
                                               "[role=marquee], [role=timer], output")]
        .filter((element) => element.getAttribute("aria-live") !== "off").map((element) => element.id);
    // The warning that the zip is no set of MAME's, which the outcome says.
    const warning = document.querySelector("#outcome strong");
    return {
        lang: document.documentElement.lang,
        run: Number(report.dataset.run),
        busy: report.getAttribute("aria-busy"),
        elapsed: report.dataset.elapsedMs,
        role: report.getAttribute("role"),
        live,
        intro: document.getElementById("intro").textContent,
        pickerDisabled: input.disabled,
        report: report.textContent,
        widths,
        outcome: outcome.dataset.outcome ?? null,
        said: outcome.textContent.trim(),
        items: document.querySelectorAll("#images > *").length,
        // The words of each image's item, but for its link's.
        notes: [...document.querySelectorAll("#images > li")].map((item) =>
            [...item.querySelectorAll("p")].map((p) => p.textContent)),
        focusable: document.querySelectorAll("#images :is(a[href], button, input, select, textarea, [tabindex])")
            .length,
        links: [...document.querySelectorAll("#images a")].map((a) => a.getAttribute("download")),
        blobs: [...document.querySelectorAll("#images a")].every((a) => a.href.startsWith("blob:")),
        zip: set && set.href.startsWith("blob:") ? set.getAttribute("download") : null,
        // The words of the zip's line, but for its link's.
        setSaid: set ? [...set.parentElement.childNodes].filter((node) => node !== set)
            .map((node) => node.textContent).join("") : "",
        setWarning: warning ? warning.textContent : null,
        // The URLs open, and those that the page offers now.
        urls: [...seen.urls].sort(),
        offers: [...document.querySelectorAll("a[download]")].map((a) => a.href).sort(),
        saveAllHidden: document.getElementById("save-all").hidden,
        saveAllDisabled: document.getElementById("save-all").getAttribute("aria-disabled"),
        dragging: document.documentElement.classList.contains("dragging"),
        picker: input.type === "file" && input.multiple && Boolean(label && label.textContent.trim()),
        words,
        compiles: seen.compiles ?? 0,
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

// Clicks, and tells whether the element is disabled just after.
function click(selector, index) {
    const element = document.querySelectorAll(selector)[index];
    element.click();
    return element.disabled || element.getAttribute("aria-disabled") === "true";
}

// axe-core's violations of the rules of the tags given, in words.
async function violations(tags) {
    const results = await window.axe.run(document, { runOnly: { type: "tag", values: tags },
                                                     resultTypes: ["violations"] });
    return results.violations.map((rule) =>
        `${rule.id} (${rule.impact}): ${rule.nodes.map((node) => node.target.join(" ")).join(", ")}`);
}

// What scrolls sideways, or reaches past the right edge: the page itself,
// or any element but the report, which may scroll within itself.
function sideways() {
    const root = document.documentElement;
    const wide = [];
    if (root.scrollWidth > root.clientWidth)
        wide.push(`the page, ${root.scrollWidth} px wide in a window of ${root.clientWidth}`);
    for (const element of document.body.querySelectorAll("*:not(script)")) {
        const right = element.getBoundingClientRect().right;
        if (!element.closest("#report") && right > root.clientWidth + 0.5)
            wide.push(`${element.id ? "#" + element.id : element.localName} reaches ${Math.round(right)} px`);
    }
    const report = document.getElementById("report");
    return { wide, reportScrolls: report.scrollWidth > report.clientWidth };
}

// The element that has the focus: its name, whether it shows it, where it
// is and, for the report, how far it has scrolled.
function focused() {
    const element = document.activeElement;
    const style = getComputedStyle(element);
    const ring = (style.outlineStyle !== "none" && parseFloat(style.outlineWidth) > 0) || style.boxShadow !== "none";
    return {
        name: element.getAttribute("download") || element.id || element.localName,
        visible: element.matches(":focus-visible") && ring,
        top: element.getBoundingClientRect().top + window.scrollY,
        scrolled: element.scrollLeft,
    };
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The bytes that the live processes of a process group have read, as
// /proc counts them: an engine that reads a dump of gigabytes whole shows.
function bytesRead(group) {
    return sumOverGroup(group, (pid) =>
        Number(/^rchar: (\d+)$/m.exec(fs.readFileSync(`/proc/${pid}/io`, "utf8"))[1]));
}

// The sum of what count gives for each live process of a process group.
function sumOverGroup(group, count) {
    let total = 0;
    for (const pid of fs.readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
        try {
            const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
            // After the name: the state, the parent, the group.
            if (Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[2]) === group)
                total += count(Number(pid));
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
// The scheme, light or dark: Chromium emulates it in each tab; Firefox's
// driver cannot, so it is the browser's own, by its preferences.
async function puppeteerEngine(name, lang, home, scheme) {
    const downloads = path.join(home, "downloads");
    fs.mkdirSync(downloads, { recursive: true });
    const browser = name === "chromium"
        ? await launchChromium(path.join(home, "profile"), downloads, [`--lang=${lang}`, `--accept-lang=${lang}`])
        : await puppeteer.launch({
            headless: true,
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
                "layout.css.prefers-color-scheme.content-override": scheme === "dark" ? 0 : 1,
                "ui.systemUsesDarkTheme": scheme === "dark" ? 1 : 0,
            },
        });
    try {
        const first = await puppeteerTab(name, browser, downloads, scheme);
        return { ...first, close: () => browser.close() };
    } catch (error) {
        await browser.close();
        throw error;
    }
}

async function puppeteerTab(name, browser, downloads, scheme) {
    const page = await browser.newPage();
    const faults = [];
    await page.setViewport({ width: WIDTH, height: 900 });
    if (name === "chromium")
        await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: scheme }]);
    page.on("pageerror", (error) => faults.push(`page error: ${error.message}`));
    page.on("console", (message) => {
        if (message.type() === "error")
            faults.push(`console error: ${message.text()}`);
    });
    await page.evaluateOnNewDocument(listen);
    // Puppeteer starts the browser in a process group of its own.
    const group = browser.process().pid;
    return {
        page,
        group,
        downloads,
        bytesRead: () => bytesRead(group),
        open: (url) => page.goto(url, { waitUntil: "load" }),
        run: (fn, ...args) => page.evaluate(fn, ...args),
        inject: (source) => page.evaluate(source),
        width: async (width) => {
            await page.setViewport({ width, height: 900 });
            return page.evaluate(() => window.innerWidth);
        },
        another: () => puppeteerTab(name, browser, downloads, scheme),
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
        close: () => page.close(),
    };
}

// WebKit: WebKitWebDriver starts MiniBrowser, on a display of xvfb-run's,
// and takes plain W3C WebDriver calls. It prefers the language of its
// locale, which localedef makes here from Debian's locale sources, and saves
// downloads into its home. It has no way to run a script before the page's
// own, nor to show the console: its listeners start once the page has loaded.
// It takes the dark scheme from GTK's theme.
async function webkitEngine(name, lang, home, scheme) {
    const env = { ...process.env, HOME: home, LANG: "C.UTF-8",
                  GTK_THEME: scheme === "dark" ? "Adwaita:dark" : "Adwaita" };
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
        await call("POST", `${session}/window/rect`, { width: WIDTH, height: 1300 });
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
        const main = await call("GET", `${session}/window`);
        // The session's calls go to one tab at a time: this one, until
        // another is opened and until that one is closed.
        const tab = {
            downloads: home,
            bytesRead: () => bytesRead(driver.pid),
            open: async (url) => {
                await call("POST", `${session}/url`, { url });
                await run(listen);
            },
            run,
            inject: (source) => call("POST", `${session}/execute/sync`, { script: source, args: [] }),
            width: async (width) => {
                await call("POST", `${session}/window/rect`, { width, height: 1300 });
                return run(() => window.innerWidth);
            },
            another: async () => {
                const { handle } = await call("POST", `${session}/window/new`, { type: "tab" });
                await call("POST", `${session}/window`, { handle });
                return { ...tab, close: async () => {
                    await call("DELETE", `${session}/window`);
                    await call("POST", `${session}/window`, { handle: main });
                } };
            },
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
        return tab;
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

// Waits for the files wanted to be saved.
async function savedAll(tab, what, want, expected, said) {
    let differs = [];
    for (const start = Date.now(); Date.now() - start < 10000; await sleep(100)) {
        differs = savedDiffers(tab.downloads, want, expected);
        if (differs.length === 0)
            return;
    }
    said.push(`after ${what}:`, ...differs);
}

// Clicks the element given and waits for the files wanted to be saved;
// tells whether the element was disabled just after the click.
async function save(tab, selector, index, want, expected, said) {
    const disabled = await tab.run(click, selector, index);
    await savedAll(tab, `a click on ${selector} ${index + 1}`, want, expected, said);
    return disabled;
}

// Each image by its own link, one after another; then all by the button,
// which saves the images and not the zip, and takes no click while it
// saves; then the zip, where offered.
async function checkSaved(tab, offered, expected, saveAll, zip, said) {
    emptyDownloads(tab.downloads);
    for (const i of offered.keys())
        await save(tab, "#images a", i, offered.slice(0, i + 1).sort(), expected, said);
    if (saveAll) {
        emptyDownloads(tab.downloads);
        if (!(await save(tab, "#save-all", 0, [...offered].sort(), expected, said)))
            said.push("\u201cSave all images\u201d was not disabled while it saved");
        await waitFor(tab, (s) => s.saveAllDisabled === null, "\u201cSave all images\u201d stayed disabled");
    }
    if (!zip)
        return null;
    emptyDownloads(tab.downloads);
    await tab.run(click, "#set a", 0);
    for (const start = Date.now(); Date.now() - start < 10000; await sleep(100)) {
        if (JSON.stringify(saved(tab.downloads)) === JSON.stringify([zip])) {
            const file = path.join(tab.downloads, zip);
            said.push(...zipDiffers(file, expected.folder));
            return fs.readFileSync(file);
        }
    }
    said.push(`after a click on ${zip}, saved: ${JSON.stringify(saved(tab.downloads))}`);
    return null;
}

// How the zip differs from the set that MAME takes, as Python's zipfile
// reads it: the images of the folder given, in the program's order, under
// their own names at the root, stored, dated 1980-01-01, with no extra
// field, comment or data descriptor, and no byte but the headers' and the
// images'.
function zipDiffers(file, folder) {
    const zip = path.basename(file);
    const reader = `
import base64, json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    print(json.dumps({"bad": z.testzip(), "comment": z.comment.hex(), "members": [
        {"name": i.filename, "method": i.compress_type, "date": list(i.date_time), "flags": i.flag_bits,
         "extra": i.extra.hex(), "comment": i.comment.hex(), "data": base64.b64encode(z.read(i)).decode()}
        for i in z.infolist()]}))
`;
    const done = spawnSync("python3", ["-c", reader, file], { encoding: "utf8" });
    if (done.status !== 0)
        return [`Python's zipfile cannot read ${zip}: ${done.stderr.trim().split("\n").at(-1)}`];
    const archive = JSON.parse(done.stdout);
    const said = [];
    differ(said, `${zip}'s members`, archive.members.map((m) => m.name), IMAGES);
    differ(said, `a member whose CRC-32 is wrong in ${zip}`, archive.bad, null);
    differ(said, `${zip}'s comment`, archive.comment, "");
    let length = 22;
    for (const member of archive.members) {
        const { name, data, ...fields } = member;
        differ(said, `${name} in ${zip}`, fields,
               { method: 0, date: [1980, 1, 1, 0, 0, 0], flags: 0, extra: "", comment: "" });
        const image = path.join(folder, name);
        if (!fs.existsSync(image) || !Buffer.from(data, "base64").equals(fs.readFileSync(image)))
            said.push(`${name} in ${zip} is not the program's image`);
        length += 30 + 46 + 2 * name.length + Buffer.from(data, "base64").length;
    }
    differ(said, `${zip}'s length, of headers and images alone`, fs.statSync(file).size, length);
    return said;
}

// Makes the case's choices in the tab and checks the page after the last;
// returns what is wrong, the page's state and its words.
async function runCase(tab, engine, test, where) {
    if (!test.unstarted)
        return checkCase(tab, engine, test, where);
    // The page that cannot start its program, and then the usual one again
    // for the cases after.
    await tab.open(UNSTARTED[test.unstarted].url);
    await waitFor(tab, (s) => s.busy === "false", "the page that cannot start was not ready");
    try {
        return await checkCase(tab, engine, test, where);
    } finally {
        await tab.open(fileUrl);
        await waitFor(tab, (s) => s.busy === "false", "the page was not ready");
        tab.seen.length = 0;
        tab.faults();
    }
}

// What the CSP of the page that cannot start its program refuses, which
// engines report as faults.
const REFUSED_WASM = /wasm|WebAssembly|Content.Security.Policy|unsafe-eval/i;
// Advice to whoever built the program, such as Emscripten's on its aborts.
const BUILDER_ADVICE = /\b[Bb]uild with\b|\bASSERTIONS\b|\bemcc\b/;

async function checkCase(tab, engine, test, where) {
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
    let savedFrom = null;
    let entries = [];
    let runs = 0;
    for (const [i, choice] of test.choices.entries()) {
        if (choice.files)
            entries = make(path.join(where, `choice${i}`), choice.files);
        if (i === test.choices.length - 1 && !test.refused)
            expected = reference(path.join(where, "reference"), entries);
        if (choice === SAVE_ALL) {
            emptyDownloads(tab.downloads);
            savedFrom = reference(path.join(where, "reference-saved"), entries);
            if (!(await tab.run(click, "#save-all", 0)))
                said.push("\u201cSave all images\u201d was not disabled while it saved");
            continue;
        }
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
    // The images of the run before the last choice, saved by the button.
    if (savedFrom)
        await savedAll(tab, "a click on \u201cSave all images\u201d and a choice", [...IMAGES].sort(), savedFrom, said);
    differ(said, "data-run", state.run, before.run + runs);
    // In WebKit, whose listeners start after the page's script, the first
    // compile is not seen.
    if (state.compiles > 1)
        said.push(`the page compiled its WebAssembly ${state.compiles} times since it was opened, not once`);
    differ(said, "live regions", state.live, ["outcome"]);
    for (const name of Object.keys(DUMPS)) {
        if (!state.intro.includes(name))
            said.push(`the intro ${JSON.stringify(state.intro)} does not name ${name}`);
    }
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
        differ(said, "outcome", state.outcome, test.unstarted ? "unsupported" : "refused");
        differ(said, "the picker disabled", state.pickerDisabled, Boolean(test.unstarted));
        for (const words of test.refused) {
            if (!state.said.includes(words))
                said.push(`the line ${JSON.stringify(state.said)} does not name ${words}`);
        }
        if (!state.said)
            said.push("no line says why the choice was refused");
        if (test.unstarted && !UNSTARTED[test.unstarted].why.test(state.said))
            said.push(`the line ${JSON.stringify(state.said)} does not give the engine's words for why`);
        if (BUILDER_ADVICE.test(state.said))
            said.push(`the line ${JSON.stringify(state.said)} tells the user how to build the program`);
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
    // Each image's checksums, and the ROMs of MAME's that it is, or none;
    // no link or control beside the image's own.
    if (expected && JSON.stringify(state.links) === JSON.stringify(offered)) {
        for (const [i, name] of offered.entries()) {
            const bytes = fs.readFileSync(path.join(expected.folder, name));
            const crc = crc32(bytes);
            const sha1 = createHash("sha1").update(bytes).digest("hex");
            const [sums = "", known = ""] = state.notes[i];
            if (!sums.includes(crc) || !sums.includes(sha1))
                said.push(`${name}'s checksums: ${JSON.stringify(sums)}, not CRC-32 ${crc} and SHA-1 ${sha1}`);
            if (!known.trim())
                said.push(`${name}'s item does not say which of MAME's ROMs it is, or that it is none`);
            differ(said, `the ROMs of MAME's that ${name} is`, (known.match(/\b[a-z0-9]+\/[a-z0-9_]+\.rom\b/g) ?? []).sort(),
                   [...(KNOWN[crc] ?? [])].sort());
        }
    }
    differ(said, "links and controls in the list of images", state.focusable, offered.length);
    // The zip after a complete run, and only then: named after the set that
    // the images are, or fm7.zip where they are none, with a warning in the
    // outcome, the live region, that names it.
    const complete = Boolean(expected && !test.refused && expected.status === 0);
    const zipName = complete ? `${test.set ?? "fm7"}.zip` : null;
    differ(said, "the zip offered", state.zip, zipName);
    if (complete && test.set && !state.setSaid.includes(MACHINES[test.set]))
        said.push(`the line of ${zipName} ${JSON.stringify(state.setSaid)} does not name the ${MACHINES[test.set]}`);
    if (complete && !test.set) {
        if (!(state.setWarning ?? "").includes(zipName))
            said.push(`no warning in the outcome that MAME will find fault with ${zipName}: ${JSON.stringify(state.said)}`);
    } else {
        differ(said, "a warning in the outcome", state.setWarning, null);
    }
    // The outcome line names the files that the run used, and no other.
    if (expected && !test.refused) {
        for (const { name } of entries.filter((e) => !e.entry.folder)) {
            const used = Object.keys(DUMPS).includes(name.toUpperCase());
            if (state.said.includes(name) !== used)
                said.push(`the line ${JSON.stringify(state.said)} ${used ? "does not name" : "names"} ${name}`);
        }
    }
    // Every object URL of an earlier run revoked.
    differ(said, "object URLs open, beside those offered", state.urls, state.offers);
    // Saved only where the images offered are those expected, or said not to be.
    let zip = null;
    if (offered.length > 0 && JSON.stringify(state.links) === JSON.stringify(offered))
        zip = await checkSaved(tab, offered, expected, test.saveAll, state.zip, said);
    if (zip)
        zip = { name: state.zip, bytes: zip };
    // Faults that come late, as a request made after the load, are seen too.
    await sleep(100);
    const last = await tab.run(pageState);
    const faults = [...tab.seen.splice(0), ...last.faults, ...tab.faults()];
    said.push(...faults.filter((fault) => !(test.unstarted && REFUSED_WASM.test(fault))));
    if (test.served)
        differ(said, `requests to ${served}`, requests, ["GET /romcutter.html"]);
    return { said, state, zip };
}

// The words of the same case in Japanese: the page's own words change; the
// report, the outcome and the images do not.
function compareJapanese(english, japanese, said) {
    differ(said, "lang", japanese.lang, "ja");
    for (const key of ["report", "outcome", "links", "zip"])
        differ(said, `${key} in Japanese`, japanese[key], english[key]);
    // The warning on the zip, in the outcome in both languages.
    differ(said, "a warning in Japanese", japanese.setWarning !== null, english.setWarning !== null);
    if (japanese.setWarning !== null &&
        !(japanese.setWarning.includes(english.zip) && /[\u3040-\u30ff\u3400-\u9fff]/.test(japanese.setWarning)))
        said.push(`the warning in Japanese does not name ${english.zip} in Japanese: ${JSON.stringify(japanese.setWarning)}`);
    // What MAME knows each image as, with the same names.
    for (const [i, notes] of japanese.notes.entries()) {
        const roms = (text) => text.match(/\b[a-z0-9]+\/[a-z0-9_]+\.rom\b/g);
        differ(said, `the ROMs of MAME's that ${japanese.links[i]} is, in Japanese`, roms(notes[1]),
               roms(english.notes[i][1]));
        if (!/[\u3040-\u30ff\u3400-\u9fff]/.test(notes[1]))
            said.push(`not in Japanese: ${JSON.stringify(notes[1])}`);
    }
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

// A copy of the page whose script first takes WebAssembly away, as in a
// browser that has none; its CSP allows the script so changed by its hash.
function withoutWebAssembly(text) {
    const start = text.lastIndexOf("<script>") + "<script>".length;
    const end = text.indexOf("</script>", start);
    const script = text.slice(start, end);
    const changed = "delete window.WebAssembly;\n" + script;
    const hash = (source) => `'sha256-${createHash("sha256").update(source).digest("base64")}'`;
    if (!text.slice(0, start).includes(hash(script)))
        throw new Error("the page's CSP does not allow its script by its hash");
    return text.slice(0, start).replace(hash(script), hash(changed)) + changed + text.slice(end);
}

// Copies of the page that cannot start the program, and the engine's words
// for why, which each must show. csp: its CSP lacks 'wasm-unsafe-eval',
// which every engine here allows, as in a browser whose policy refuses to
// compile WebAssembly. none: as in a browser without WebAssembly.
const UNSTARTED = {};
{
    const text = page.toString();
    if (!text.includes(" 'wasm-unsafe-eval'"))
        throw new Error("the page's CSP does not allow 'wasm-unsafe-eval'");
    for (const [name, copy, why] of [["csp", text.replace(" 'wasm-unsafe-eval'", ""), REFUSED_WASM],
                                     ["none", withoutWebAssembly(text), /WebAssembly/]]) {
        const file = path.join(temporary, `romcutter-${name}.html`);
        fs.writeFileSync(file, copy);
        UNSTARTED[name] = { url: `file://${file}`, why };
    }
}
for (const signal of ["SIGINT", "SIGTERM"]) {
    process.on(signal, () => {
        for (const stop of running)
            stop();
        fs.rmSync(temporary, { recursive: true, force: true });
        process.exit(1);
    });
}

const AXE = fs.readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const AXE_TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "best-practice"];

// A complete run in a tab of its own, whose page is ready after it.
async function completeRun(tab, where) {
    Object.assign(tab, { seen: [], busy: [], drops: [] });
    await tab.open(fileUrl);
    const before = await waitFor(tab, (s) => s.busy === "false", "the page was not ready");
    const entries = make(where, DUMPS);
    await tab.choose(entries.map((entry) => entry.path), false);
    await waitFor(tab, (s) => s.run > before.run && s.busy === "false", "the run did not end");
    return entries;
}

// axe-core over the page after a complete run, in a tab of its own, into
// which it is put by the driver, so that the page's CSP stays whole and
// its watch for violations on; at the usual width and at a small screen's,
// where nothing but the report may scroll sideways. Prints a line for each
// width.
async function accessibility(engine, browser, lang, scheme, where) {
    const tab = await browser.another();
    try {
        await completeRun(tab, where);
        await tab.inject(AXE);
        for (const width of [WIDTH, SMALL]) {
            const name = `accessibility, ${lang}, ${scheme}, ${width} px`;
            const got = await tab.width(width);
            if (width === SMALL && got > SMALL) {
                print(engine, { name }, { skipped: `its window cannot be ${width} px wide, only ${got}` });
                continue;
            }
            const said = (await tab.run(violations, AXE_TAGS)).map((v) => `axe-core: ${v}`);
            if (width === SMALL) {
                const { wide } = await tab.run(sideways);
                said.push(...wide.map((w) => `sideways at ${width} px: ${w}`));
                if (scheme === "dark" && options.values.screenshots) {
                    fs.mkdirSync(options.values.screenshots, { recursive: true });
                    await tab.screenshot(path.join(options.values.screenshots, `${engine}-${lang}-dark-${width}.png`));
                }
            }
            const state = await tab.run(pageState);
            differ(said, "outcome", state.outcome, "done");
            said.push(...tab.seen.splice(0), ...state.faults, ...tab.faults());
            print(engine, { name }, { said });
        }
    } finally {
        await tab.close();
    }
}

// Keyboard alone, in Chromium: Tab reaches the file chooser first, and
// Enter or Space opens it; after the run, each image, "Save all" and
// fm7.zip in reading order, and the report, which the arrow keys scroll
// where it is wider than the screen. Each shows its focus.
async function keyboard(engine, browser, width, key, where) {
    const tab = await browser.another();
    const said = [];
    try {
        await tab.width(width);
        Object.assign(tab, { seen: [], busy: [], drops: [] });
        await tab.open(fileUrl);
        const before = await waitFor(tab, (s) => s.busy === "false", "the page was not ready");
        const entries = make(where, DUMPS);
        await tab.page.keyboard.press("Tab");
        const stops = [await tab.run(focused)];
        differ(said, "the first stop of Tab", stops[0].name, "dumps");
        if (said.length > 0)
            return { said };
        // The interception that waitForFileChooser asks for may come into
        // force after a key sent at once: half of the runs here missed it.
        const opened = tab.page.waitForFileChooser({ timeout: TIMEOUT_MS });
        await sleep(500);
        await tab.page.keyboard.press(key);
        const chooser = await opened;
        await chooser.accept(entries.map((entry) => entry.path));
        await waitFor(tab, (s) => s.run > before.run && s.busy === "false", "the run did not end");
        const order = ["dumps", "report", ...IMAGES, "save-all", "fm7.zip"];
        for (const name of order.slice(1)) {
            await tab.page.keyboard.press("Tab");
            const stop = await tab.run(focused);
            stops.push(stop);
            if (name === "report" && (await tab.run(sideways)).reportScrolls) {
                // It may scroll smoothly, a while after the key.
                await tab.page.keyboard.press("ArrowRight");
                await sleep(500);
                if ((await tab.run(focused)).scrolled <= 0)
                    said.push("the report scrolls sideways, but not by the arrow keys");
            }
        }
        differ(said, "the stops of Tab", stops.map((s) => s.name), order);
        for (const [i, stop] of stops.entries()) {
            if (!stop.visible)
                said.push(`${stop.name} shows no focus: no outline or ring under :focus-visible`);
            if (i > 0 && stop.top < stops[i - 1].top)
                said.push(`${stop.name} comes after ${stops[i - 1].name}, but stands above it`);
        }
        const state = await tab.run(pageState);
        said.push(...tab.seen.splice(0), ...state.faults, ...tab.faults());
    } finally {
        await tab.close();
    }
    return { said };
}

// The page as a browser shows it with JavaScript off, in Chromium: the
// intro names the dumps, the picker is labelled, and a line in both
// languages says that the page needs JavaScript.
async function withoutScript(browser) {
    const tab = await browser.another();
    const said = [];
    try {
        await tab.page.setJavaScriptEnabled(false);
        await tab.open(fileUrl);
        // innerText, but for what is not rendered.
        const shown = await tab.page.evaluate(() => {
            const text = (element) =>
                element && document.body.innerText.includes(element.textContent.trim()) ? element.textContent : "";
            return { intro: text(document.getElementById("intro")), label: text(document.getElementById("choose")),
                     noscript: text(document.querySelector("noscript p")) };
        });
        for (const name of Object.keys(DUMPS)) {
            if (!shown.intro.includes(name))
                said.push(`the intro ${JSON.stringify(shown.intro)} does not name ${name}`);
        }
        if (!shown.label.trim())
            said.push("the picker has no label");
        if (!/[a-z]{2,}/.test(shown.noscript) || !/[\u3040-\u30ff\u3400-\u9fff]/.test(shown.noscript))
            said.push(`no line in English and Japanese says that the page needs JavaScript: ${JSON.stringify(shown.noscript)}`);
        said.push(...tab.faults());
    } finally {
        await tab.close();
    }
    return { said };
}

// The resident memory of Chromium's browser process and of its renderers,
// in KiB, as /proc/PID/status's VmRSS gives it: the browser keeps the data
// of an object URL, the renderer the page's.
function memory(group) {
    const resident = (pid) => Number(/^VmRSS:\s+(\d+) kB$/m.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"))[1]);
    // A renderer that the zygote started names its type in one string of
    // words, as its title.
    const renderer = (pid) =>
        fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").split(/[\0 ]/).includes("--type=renderer");
    return {
        browser: sumOverGroup(group, (pid) => (pid === group ? resident(pid) : 0)),
        renderer: sumOverGroup(group, (pid) => (renderer(pid) ? resident(pid) : 0)),
    };
}

// A tab left open: so many complete runs in one Chromium tab, each a fresh
// instance of the program. Prints the time per run and the memory after a
// forced garbage collection, after 20 runs and after all; fails where the
// second exceeds the first by more than 32 MiB, and where a run leaves an
// object URL of the one before open.
const SOAK_FIRST = 20;
const SOAK_GROWTH_KIB = 32 * 1024;

async function soak(runs, where) {
    const home = fs.mkdtempSync(path.join(temporary, "soak-"));
    const tab = await puppeteerEngine("chromium", "en", home, "light");
    Object.assign(tab, { seen: [], busy: [], drops: [] });
    const said = [];
    try {
        await tab.open(fileUrl);
        const before = await waitFor(tab, (s) => s.busy === "false", "the page was not ready");
        const paths = make(where, DUMPS).map((entry) => entry.path);
        const session = await tab.page.createCDPSession();
        const measure = async () => {
            // The browser frees a blob's data once the renderer has let go
            // of it, a moment after the collection.
            for (let i = 0; i < 2; i++) {
                await session.send("HeapProfiler.collectGarbage");
                await sleep(1000);
            }
            return memory(tab.group);
        };
        let first;
        let start;
        let elapsed = 0;
        for (let run = 1; run <= runs && said.length === 0; run++) {
            await tab.choose(paths, false);
            const state = await waitFor(tab, (s) => s.run >= before.run + run && s.busy === "false",
                                        `run ${run} did not end`);
            elapsed += Number(state.elapsed);
            if (state.outcome !== "done" || state.links.length !== IMAGES.length || !state.zip)
                said.push(`run ${run}: ` +
                          JSON.stringify({ outcome: state.outcome, links: state.links, zip: state.zip }));
            if (JSON.stringify(state.urls) !== JSON.stringify(state.offers))
                said.push(`run ${run} left ${state.urls.length - state.offers.length} object URLs of earlier ` +
                          "runs open");
            said.push(...tab.seen.splice(0));
            if (run === SOAK_FIRST) {
                first = await measure();
                start = Date.now();
            }
        }
        if (said.length === 0 && first) {
            const perRun = (Date.now() - start) / (runs - SOAK_FIRST);
            const last = await measure();
            const total = (kib) => kib.browser + kib.renderer;
            const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`;
            const figures = (kib) => `${mib(total(kib))} (browser ${mib(kib.browser)}, renderer ${mib(kib.renderer)})`;
            console.log(`soak: ${runs} complete runs in one tab, ${perRun.toFixed(0)} ms ` +
                        `per run after the first ${SOAK_FIRST} (the page's own: ${(elapsed / runs).toFixed(0)} ms); ` +
                        "Chromium's memory after a forced collection, as VmRSS: " +
                        `after ${SOAK_FIRST} runs ${figures(first)}, ` +
                        `after ${runs} ${figures(last)}`);
            if (total(last) - total(first) > SOAK_GROWTH_KIB)
                said.push(`the memory grew by ${mib(total(last) - total(first))}, more than ${mib(SOAK_GROWTH_KIB)}`);
        }
    } finally {
        await tab.close();
    }
    return { said };
}

// Each zip byte for byte the same in every engine that saved one: zips
// holds, for each name, the first that each engine saved.
function sameZips(zips) {
    const said = [];
    let compared = 0;
    for (const [name, saved] of Object.entries(zips)) {
        const [first, ...others] = Object.entries(saved);
        compared += others.length;
        for (const [engine, bytes] of others) {
            if (!bytes.equals(first[1]))
                said.push(`${engine}'s ${name} (${bytes.length} bytes) is not ${first[0]}'s (${first[1].length} bytes)`);
        }
    }
    if (compared === 0)
        return { skipped: "no zip was saved by two engines: nothing to compare" };
    return { said };
}

// The checks beyond the table, by name, with --case as the cases.
const CHECKS = ["accessibility", "keyboard", "without JavaScript", "zips in every engine"];
const engines = options.values.engine ?? Object.keys(ENGINES);
const cases = CASES.filter((test) => !options.values.case || test.name === options.values.case);
const checks = CHECKS.filter((name) => !options.values.case || name === options.values.case);
const soakRuns = Number(options.values.soak ?? 0);
if (cases.length + checks.length === 0 || engines.some((engine) => !ENGINES[engine]) ||
    !(Number.isInteger(soakRuns) && soakRuns >= 0) || (soakRuns > 0 && soakRuns <= SOAK_FIRST)) {
    console.error(`page-test.mjs: the cases are: ${[...CASES.map((t) => t.name), ...CHECKS].join(", ")}; ` +
                  `the engines: ${Object.keys(ENGINES).join(", ")}; a soak needs more than ${SOAK_FIRST} runs`);
    process.exit(2);
}

let passed = 0;
let failed = 0;
let skipped = 0;
const timings = [];

async function start(engine, lang, scheme) {
    const home = fs.mkdtempSync(path.join(temporary, `${engine}-${lang}-${scheme}-`));
    const tab = await ENGINES[engine](engine, lang, home, scheme);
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
    return { said, state: english.state, zip: english.zip };
}

// Runs a check that prints its own lines, or prints what stopped it.
async function guard(engine, name, work) {
    try {
        await work();
    } catch (error) {
        print(engine, { name }, { said: [error.message] });
    }
}

const zips = {};
for (const engine of engines) {
    // Each language's engine is started once, in each scheme, when a case
    // first needs it.
    const started = {};
    const tab = (lang, scheme = "light") => (started[`${lang}-${scheme}`] ??= start(engine, lang, scheme));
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
            if (outcome.zip)
                (zips[outcome.zip.name] ??= {})[engine] ??= outcome.zip.bytes;
        } catch (error) {
            outcome = { said: [error.message] };
        }
        print(engine, test, outcome);
        fs.rmSync(where, { recursive: true, force: true });
        fs.rmSync(`${where}-ja`, { recursive: true, force: true });
    }
    const where = path.join(temporary, `${engine}-checks`);
    if (checks.includes("accessibility")) {
        for (const lang of ["en", "ja"]) {
            for (const scheme of ["light", "dark"]) {
                await guard(engine, `accessibility, ${lang}, ${scheme}`, async () =>
                    accessibility(engine, await tab(lang, scheme), lang, scheme,
                                  path.join(where, `${lang}-${scheme}`)));
            }
        }
    }
    if (checks.includes("keyboard")) {
        for (const [width, key] of [[WIDTH, "Enter"], [SMALL, "Space"]]) {
            const name = `keyboard alone, ${width} px, ${key}`;
            if (engine !== "chromium") {
                print(engine, { name }, { skipped: "only puppeteer's Chromium can open the file chooser by a key " +
                                          "and choose in it (waitForFileChooser)" });
                continue;
            }
            await guard(engine, name, async () =>
                print(engine, { name },
                      await keyboard(engine, await tab("en"), width, key, path.join(where, `keys-${width}`))));
        }
    }
    if (checks.includes("without JavaScript")) {
        const name = "without JavaScript";
        if (engine !== "chromium")
            print(engine, { name }, { skipped: "only puppeteer's Chromium turns JavaScript off in a tab" });
        else
            await guard(engine, name, async () => print(engine, { name }, await withoutScript(await tab("en"))));
    }
    fs.rmSync(where, { recursive: true, force: true });
    for (const opened of Object.values(started))
        await opened.then((t) => t.close(), () => {});
    if (times.length > 0)
        timings.push(`${engine}: ${times.join(", ")}`);
}
// After any case that saved it, where two engines did.
if (checks.includes("zips in every engine") || Object.values(zips).some((saved) => Object.keys(saved).length > 1))
    print(engines.join(", "), { name: "each zip byte for byte the same" }, sameZips(zips));
if (soakRuns > 0) {
    const name = `${soakRuns} complete runs in one tab`;
    if (engines.includes("chromium"))
        await guard("chromium", name, async () =>
            print("chromium", { name }, await soak(soakRuns, path.join(temporary, "soak"))));
    else
        print("chromium", { name }, { skipped: "Chromium is not among the engines" });
}
server.close();
fs.rmSync(temporary, { recursive: true, force: true });
for (const line of timings)
    console.log(`time from choice to end of run, ${line}`);
console.log(`${passed} passed, ${failed} failed${skipped ? `, ${skipped} skipped` : ""}`);
process.exit(failed > 0 ? 1 : 0);
