"use strict";
// The README's picture of the web page: the page at 1280x800 in headless
// chromium after a scan of FILE. Usage: node screenshot.js PAGE FILE OUT.png
const path = require("node:path");
const h = require("./harness.js");

async function main() {
  const [page, file, out] = process.argv.slice(2).map((p) => path.resolve(p));
  const browser = await h.launch();
  const opened = await h.openPage(browser, h.fileUrl(page), { viewport: { width: 1280, height: 800 } });
  await h.scan(opened.page, [file]);
  await opened.page.mouse.move(0, 0);  // no hover, no focus ring: the page as it rests
  await opened.page.evaluate(() => document.activeElement && document.activeElement.blur());
  await opened.page.screenshot({ path: out });
  await browser.close();
  console.log(`wrote ${out}`);
}

main().catch((error) => { console.error(error); process.exit(1); });
