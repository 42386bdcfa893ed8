// Debian's Chromium, headless, as the browser tests start it: with a
// profile of its own, none of its own connections to the network, which
// this machine refuses, and downloads saved without asking into the folder
// given.
import puppeteer from "puppeteer-core";

const CHROMIUM = "/usr/bin/chromium";

export async function launchChromium(profile, downloads, args = []) {
    const browser = await puppeteer.launch({
        headless: true,
        executablePath: CHROMIUM,
        userDataDir: profile,
        args: ["--no-sandbox", "--disable-background-networking", "--disable-component-update",
               "--disable-sync", "--no-first-run", ...args],
    });
    try {
        const session = await browser.target().createCDPSession();
        await session.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });
    } catch (error) {
        await browser.close();
        throw error;
    }
    return browser;
}
