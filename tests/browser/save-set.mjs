#!/usr/bin/env node
// Chooses the dumps given in the page, in headless Chromium, and saves the
// zip that it offers after the run into the folder given, as a user would:
// for the checks of the released page's set. The zip is named after the
// MAME set that the images are.
//
//     save-set.mjs PAGE.html FOLDER DUMP...
//
// Exits 1, saying why, where the run is not complete or nothing is saved.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { launchChromium } from "./chromium.mjs";

const [pageFile, folder, ...dumps] = process.argv.slice(2);
if (!pageFile || !folder || dumps.length === 0) {
    console.error("usage: save-set.mjs PAGE.html FOLDER DUMP...");
    process.exit(2);
}

const profile = fs.mkdtempSync(path.join(os.tmpdir(), "romcutter-set-"));
const browser = await launchChromium(profile, path.resolve(folder));
let status = 1;
try {
    const page = await browser.newPage();
    await page.goto(`file://${path.resolve(pageFile)}`, { waitUntil: "load" });
    await page.waitForFunction(() => document.getElementById("report").getAttribute("aria-busy") === "false");
    await (await page.$("#dumps")).uploadFile(...dumps.map((dump) => path.resolve(dump)));
    await page.waitForFunction(() => document.getElementById("report").dataset.run === "1" &&
                                     document.getElementById("report").getAttribute("aria-busy") === "false");
    const outcome = await page.$eval("#outcome", (line) => [line.dataset.outcome, line.textContent]);
    const zip = await page.$("#set a[download]");
    if (outcome[0] !== "done" || !zip) {
        console.error(`save-set.mjs: the page offers no zip; it says: ${outcome[1]}`);
    } else {
        const name = await zip.evaluate((a) => a.getAttribute("download"));
        await zip.click();
        const saved = path.join(folder, name);
        for (const start = Date.now(); Date.now() - start < 10000 && status !== 0;) {
            await new Promise((resolve) => setTimeout(resolve, 100));
            if (fs.existsSync(saved) && !fs.existsSync(`${saved}.crdownload`))
                status = 0;
        }
        if (status !== 0)
            console.error(`save-set.mjs: ${name} was not saved within 10 s`);
    }
} finally {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
}
process.exit(status);
