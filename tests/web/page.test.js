"use strict";
// The page as a person uses it: opened from disk and from a server with no
// request leaving it, a real drop, Cancel during a long scan, its messages,
// and the keyboard and labels.
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const h = require("./harness.js");

const GiB = 2 ** 30;
let session, browser, server, opened, scratch, inputs;

before(async () => {
  scratch = h.scratchFolder("tindrel-web-page-");
  const groups = h.makeInputs(path.join(scratch.folder, "in"));
  const input = (name) => groups.flatMap((group) => group.paths).find((p) => path.basename(p) === name);
  const make = (name, bytes) => { const file = path.join(scratch.folder, name); fs.writeFileSync(file, bytes); return file; };
  const sparse = (name, size) => { const file = make(name, ""); fs.truncateSync(file, size); return file; };
  inputs = {
    game: input("game.exe"),
    setup: input("setup.exe"),
    empty: input("empty.bin"),
    intro: input("intro.exe"),
    cut: input("cut.exe"),
    chance: input("chance.img"),
    loader: input("loader-CWS.exe"),
    loaderAndGame: input("loader-ZWS.swf"),
    bomb: input("bomb.swf"),
    air: input("app.air"),
    levels: path.join(scratch.folder, "in", "levels"),
    directorProjector: input("director.exe"),
    brCached: input("2222222222222222_0"),
    text: make("notes.txt", "Nothing but words here, and no movie at all.\n".repeat(200)),
    huge: sparse("disk.img", 16 * GiB),
    large: sparse("large.img", 2 * GiB),
  };
  session = await h.startSession();
  ({ browser, server, opened } = session);
});

after(async () => {
  await h.endSession(session);
  if (scratch) scratch.remove();
});

function state(page) {
  return page.evaluate(() => document.body.dataset.state);
}

async function movieCount(page) {
  return page.$$eval("#results tr.movie", (rows) => rows.length);
}

test("opened from disk and from 127.0.0.1, it scans and saves and asks for nothing but itself", async () => {
  for (const url of [h.fileUrl(h.PAGE), server.url]) {
    const mine = url === server.url ? opened : await h.openPage(browser, url);
    await h.scan(mine.page, [inputs.game, inputs.intro]);
    assert.equal(await state(mine.page), "done", url);
    assert.equal(await movieCount(mine.page), 5, url);
    const saved = await h.download(mine.page, "#results tr.movie[data-number='3'] button.download");
    // game.exe's own movie, the one its trailer names.
    const game = fs.readFileSync(inputs.game);
    const length = game.readUInt32LE(game.length - 4);
    assert.deepEqual([saved.name, saved.bytes.equals(game.subarray(game.length - 8 - length, game.length - 8))], ["00000003.swf", true], url);
    assert.equal((await h.download(mine.page, "#save-zip")).name, "tindrel-movies.zip");
    // What it carries, as the libraries built from Debian's sources say.
    assert.match(await mine.page.textContent("#versions"),
      /^Tindrel \d+\.\d+\.\d+\.\d+, with zlib 1\.2\.13, liblzma 5\.4\.1, nettle 3\.8, libarchive 3\.6\.2, expat 2\.5\.0 and brotli 1\.0\.9$/, url);
    assert.deepEqual(h.foreignRequests(mine), [], url);
    assert.deepEqual(mine.errors, [], url);
    if (mine !== opened) await mine.context.close();
  }
});

test("a real drop of files onto #drop scans them", async () => {
  const page = opened.page;
  const box = await page.locator("#drop").boundingBox();
  const cdp = await page.context().newCDPSession(page);
  const since = await h.startScan(page, async () => {
    // The browser's own drag: it makes the File objects from the paths.
    const data = { items: [], files: [inputs.game, inputs.intro], dragOperationsMask: 1 };
    for (const type of ["dragEnter", "dragOver", "drop"]) {
      await cdp.send("Input.dispatchDragEvent", { type, x: box.x + box.width / 2, y: box.y + box.height / 2, data });
    }
  });
  await h.waitForEnd(page, since);
  assert.equal(await state(page), "done");
  assert.deepEqual((await h.readResults(page)).map((r) => [r.name, r.rows.length]), [["game.exe", 3], ["intro.exe", 2]]);
  await cdp.detach();
});

test("Cancel during the scan of a large file stops it at once, and a new scan works", async () => {
  const page = opened.page;
  await h.startScan(page, () => page.setInputFiles("#files", inputs.huge));
  await page.waitForFunction(() => document.body.dataset.state === "scanning" && document.querySelector("#progress").value > 0,
    null, { polling: 20 });
  assert.equal(await page.isEnabled("#cancel"), true);
  await page.click("#cancel");
  // A guard against a cancel that never comes, not a speed goal.
  await page.waitForFunction(() => document.body.dataset.state === "cancelled", null, { timeout: 10000, polling: 20 });
  const progress = await page.$eval("#progress", (p) => [p.value, p.max]);
  assert.ok(progress[0] < progress[1], `cancelled at ${progress}`);
  // Said once, with how far the scan got.
  const told = (await h.messages(page)).filter((m) => /cancelled/i.test(m.text));
  assert.equal(told.length, 1, JSON.stringify(told));
  assert.match(told[0].text, /^Cancelled after reading \d+\.\d [kM]B of 17179\.9 MB; \d+ movies? found so far\.$/);
  assert.doesNotMatch(await page.textContent("#rate"), /cancelled/i);
  assert.equal(await page.isEnabled("#cancel"), false);
  // Nothing of the old scan comes after: its worker is gone.
  await page.waitForTimeout(1500);
  assert.equal(await state(page), "cancelled", "the old worker went on");
  assert.deepEqual(await page.$eval("#progress", (p) => [p.value, p.max]), progress, "the old worker went on");
  await h.scan(page, [inputs.game]);
  assert.equal(await state(page), "done");
  assert.equal(await movieCount(page), 3);
});

test("messages: an empty file, a file with no movie, a file that cannot be read", async () => {
  const page = opened.page;
  // A file deleted after it was chosen, while the file before it is still
  // being read: the browser cannot read it, and the next one is scanned.
  const gone = path.join(scratch.folder, "gone.exe");
  fs.copyFileSync(inputs.game, gone);
  const since = await h.startScan(page, () => page.setInputFiles("#files", [inputs.empty, inputs.text, inputs.large, gone, inputs.game]));
  fs.unlinkSync(gone);
  await h.waitForEnd(page, since);
  const shown = await h.messages(page);
  const about = (name) => shown.filter((m) => m.text.includes(name));
  assert.ok(about("empty.bin").some((m) => m.text.includes("empty: 0 bytes")), JSON.stringify(shown));
  assert.ok(about("notes.txt").some((m) => m.text.includes("no movie found")), JSON.stringify(shown));
  const unread = about("gone.exe").filter((m) => m.error);
  assert.equal(unread.length, 1, JSON.stringify(shown));
  assert.match(unread[0].text, /NotFoundError|NotReadableError/, "the browser's reason");
  assert.deepEqual(about("large.img").filter((m) => m.error), []);
  const results = await h.readResults(page);
  assert.deepEqual(results.find((r) => r.name === "game.exe").rows.length, 3);
  assert.equal(results.find((r) => r.name === "empty.bin").rows.length, 0);
});

test("the keyboard reaches the drop area and opens the chooser; every control has a name", async () => {
  const mine = await h.openPage(browser, server.url, { fileChooser: true });
  const page = mine.page;
  let reached = false;
  for (let i = 0; i < 20 && !reached; i++) {
    await page.keyboard.press("Tab");
    reached = await page.evaluate(() => document.activeElement && document.activeElement.closest("#drop") !== null);
  }
  assert.ok(reached, "Tab never reached #drop");
  await page.keyboard.press("Enter");
  for (let i = 0; i < 100 && mine.choosers.length === 0; i++) await page.waitForTimeout(50);
  assert.equal(mine.choosers.length, 1, "Enter opened no file chooser");
  const [chooser] = mine.choosers;
  assert.ok(chooser.isMultiple());
  const since = await h.startScan(page, () => chooser.setFiles(inputs.game));
  await h.waitForEnd(page, since);
  assert.equal(await movieCount(page), 3);

  // Names as Chromium computes them for assistive technology.
  const cdp = await mine.context.newCDPSession(page);
  const { nodes } = await cdp.send("Accessibility.getFullAXTree");
  const controls = ["button", "checkbox", "spinbutton", "textbox", "combobox", "slider", "radio", "link"];
  const unnamed = nodes.filter((n) => !n.ignored && controls.includes(n.role && n.role.value) && !(n.name && n.name.value.trim()));
  assert.deepEqual(unnamed.map((n) => n.role.value), []);
  // One "Choose files" button: the drop area, not the file input behind it too.
  const choosers = nodes.filter((n) => !n.ignored && n.role && n.role.value === "button" && n.name && /^Choose files/.test(n.name.value));
  assert.equal(choosers.length, 1, JSON.stringify(choosers.map((n) => n.name.value)));
  const { root } = await cdp.send("DOM.getDocument", { depth: 0 });
  for (const id of ["files", "drop", "max-version", "check", "cancel", "save-zip", "save-folder"]) {
    const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector: `#${id}` });
    assert.ok(nodeId, `#${id} is missing`);
    const [node] = (await cdp.send("Accessibility.getPartialAXTree", { nodeId, fetchRelatives: false })).nodes;
    // A control hidden for now (the chooser behind the drop area, or saving
    // into a folder where the browser cannot) still has its label.
    const named = node.name && node.name.value.trim() ||
      await page.$eval(`#${id}`, (e) => (e.labels && e.labels.length > 0) || !!e.getAttribute("aria-label"));
    assert.ok(named, `#${id} has no label`);
  }
  assert.deepEqual(h.foreignRequests(mine), []);
  await mine.context.close();
});

// The entries of a zip the page saved, by Python's zipfile, and whether
// every CRC holds.
function zipEntries(bytes) {
  const zipPath = path.join(scratch.folder, "entries.zip");
  fs.writeFileSync(zipPath, bytes);
  const read = spawnSync("python3", ["-c", `
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    print(json.dumps({"bad": z.testzip(), "names": z.namelist()}))`, zipPath], { encoding: "utf8", maxBuffer: 1 << 26 });
  assert.equal(read.status, 0, read.stderr);
  return JSON.parse(read.stdout);
}

test("hostile file names: drawn as text, kept from reordering the words after them, folders in the zip that stay inside it", async () => {
  const page = opened.page;
  const folder = path.join(scratch.folder, "names");
  fs.mkdirSync(folder);
  const named = (name, from) => { const file = path.join(folder, name); fs.copyFileSync(from, file); return file; };
  const html = '<img src=x onerror="window.__xss=1">.exe';
  // U+202E (right-to-left override) makes "txt.exe" look like "exe.txt".
  const files = [named(html, inputs.intro), named("..\\..\\evil.exe", inputs.intro), named("C:x.exe", inputs.intro),
    named("\u202etxt.exe", inputs.text)];
  await h.scan(page, files);
  assert.deepEqual((await h.readResults(page)).map((r) => [r.name, r.rows.length]),
    [[html, 2], ["..\\..\\evil.exe", 2], ["C:x.exe", 2], ["\u202etxt.exe", 0]]);
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  assert.equal(await page.$$eval("#results img", (images) => images.length), 0);
  // Where each character of the text after the name is drawn: left to
  // right, as though the name held no override.
  const order = await page.evaluate(() => {
    const lefts = (node, from, to) => Array.from({ length: to - from }, (_, i) => {
      const range = document.createRange();
      range.setStart(node, from + i);
      range.setEnd(node, from + i + 1);
      return range.getBoundingClientRect().left;
    });
    const words = ": no movie found";
    const walk = document.createTreeWalker(document.querySelector("#messages"), NodeFilter.SHOW_TEXT);
    while (walk.nextNode() && !walk.currentNode.textContent.includes(words));
    const after = walk.currentNode, at = after.textContent.indexOf(words);
    const size = [...document.querySelectorAll("#results .file-size")].pop().firstChild;
    return [lefts(after, at, at + words.length), lefts(size, 0, size.textContent.length)];
  });
  order.forEach((lefts, i) => assert.deepEqual(lefts, [...lefts].sort((a, b) => a - b), `${["the message", "the size"][i]} is drawn right to left`));
  const { bad, names } = zipEntries((await h.download(page, "#save-zip")).bytes);
  assert.equal(bad, null);
  const stem = "_img src=x onerror=_window.__xss=1__";  // made portable (see the test of Windows names)
  assert.deepEqual(names, [`${stem}/00000001.swf`, `${stem}/00000002.swf`, ".._.._evil/00000001.swf", ".._.._evil/00000002.swf",
    "C_x/00000001.swf", "C_x/00000002.swf"]);
  assert.deepEqual(opened.errors, []);
});

test("a file of 100,000 tiny movies: a bounded table, and Save all zips every one", async () => {
  const page = opened.page;
  const movie = Buffer.alloc(15);  // "FWS", version 1, its length, an empty stage, no frames, the end tag
  movie.write("FWS");
  movie[3] = 1;
  movie.writeUInt32LE(movie.length, 4);
  const many = path.join(scratch.folder, "many.bin");
  fs.writeFileSync(many, Buffer.concat(Array(100000).fill(movie)));
  await h.scan(page, [many]);
  assert.equal(await state(page), "done");
  assert.equal(await movieCount(page), 2000);
  assert.match(await page.$eval("#results .file-unlisted", (p) => (p.hidden ? "" : p.textContent)), /^98000 more movies are not listed/);
  assert.match(await page.$eval("#rate", (p) => p.textContent), /^Done: 100000 movies/);
  const { bad, names } = zipEntries((await h.download(page, "#save-zip")).bytes);
  assert.equal(bad, null);
  assert.equal(names.length, 100000);
  assert.deepEqual([names[0], names[99999]], ["many/00000001.swf", "many/000186A0.swf"]);
});

test("a movie's save from a file changed since it was chosen says why, rather than failing unseen", async () => {
  const page = opened.page;
  const changing = path.join(scratch.folder, "changing.exe");
  fs.copyFileSync(inputs.game, changing);
  await h.scan(page, [changing]);
  fs.truncateSync(changing, 100);
  let downloads = 0;
  page.on("download", () => downloads++);
  await page.click("#results tr.movie[data-number='1'] button.download");
  await page.waitForFunction(() => document.querySelector("#messages p.error"));
  const [shown] = (await h.messages(page)).filter((m) => m.error);
  assert.match(shown.text, /^changing\.exe: 00000001\.swf cannot be saved: it changed, moved or went away after it was chosen/);
  assert.equal(downloads, 0);
  // Save all fails too: its failure takes the place of "Making …".
  await page.click("#save-zip");
  await page.waitForFunction(() => document.querySelectorAll("#messages p.error").length === 2 && document.body.querySelector("#save-zip:enabled"));
  assert.match((await h.messages(page)).filter((m) => m.error)[1].text, /^The zip was not made: .*changed, moved or went away/);
  assert.equal(await page.textContent("#rate"), "tindrel-movies.zip was not made.");
  assert.equal(downloads, 0);
});

test("names that Windows cannot hold are made portable: in the zip's folders and Save the game's name", async () => {
  const page = opened.page;
  const folder = path.join(scratch.folder, "windows");
  fs.mkdirSync(folder);
  const named = (name, from) => { const file = path.join(folder, name); fs.copyFileSync(from, file); return file; };
  await h.scan(page, [named('Quiz "Teil 2"?.exe', inputs.game), named("CON.exe", inputs.intro), named("end. .exe", inputs.intro),
    named("a<b>|c*.exe", inputs.intro)]);
  const { bad, names } = zipEntries((await h.download(page, "#save-zip")).bytes);
  assert.equal(bad, null);
  const folders = [...new Set(names.map((name) => name.split("/")[0]))];
  assert.deepEqual(folders, ["Quiz _Teil 2__", "CON_", "end__", "a_b__c_"]);
  const game = await h.download(page, "#results section.file:nth-of-type(1) button.save-game");
  assert.equal(game.name, "Quiz _Teil 2__.swf");
  // The page says the rule beside Save all.
  assert.match(await page.textContent("details.help"), /CON.*NUL.*Quiz "Teil 2"\?\.exe gives Quiz _Teil 2__\//s);
});

// The main movie's row (and a cut movie's), as the viewport shows it:
// each data-key cell's box, and whether the page scrolls sideways.
async function layout(page) {
  return page.evaluate(() => {
    const box = (cell) => { const r = cell.getBoundingClientRect(); return { left: r.left, right: r.right, width: r.width }; };
    const cells = (row) => Object.fromEntries(["state", "main"].map((key) => [key, box(row.querySelector(`td[data-key='${key}']`))]));
    return {
      main: cells(document.querySelector("tr.movie.main")),
      cut: cells(document.querySelector("tr.movie[data-state='truncated']")),
      cutState: document.querySelector("tr.movie[data-state='truncated'] td[data-key='state']").textContent,
      scrolls: document.documentElement.scrollWidth > innerWidth,
      width: innerWidth,
    };
  });
}

// Each movie's row (or card) as drawn: its id, the movie it is inside, its
// name there, and where its download button begins.
function movieRows(page) {
  return page.$$eval("#results section.file:nth-of-type(1) tr.movie", (rows) => rows.filter((row) => !row.hidden).map((row) => {
    const text = (key) => row.querySelector(`td[data-key='${key}']`).textContent;
    const inside = row.querySelector("td[data-key='inside']");
    return [row.dataset.id, row.dataset.inside, text("name"), row.querySelector("button.download").getBoundingClientRect().left,
      inside.getBoundingClientRect().width > 0 ? text("inside") : null];
  }));
}

test("a movie inside another: its row or card under that one's, indented, with its id and name, and its download its exact bytes", async () => {
  // Two deep: a "CWS" loader holds an "FWS" level that holds the game.
  const game = fs.readFileSync(path.join(h.ROOT, "build", "real-movies", "ZeroClipboard.swf"));
  for (const [width, height] of [[1280, 800], [360, 740]]) {
    const mine = await h.openPage(browser, server.url, { viewport: { width, height } });
    const page = mine.page;
    await h.scan(page, [inputs.loader]);
    const rows = await movieRows(page);
    assert.deepEqual(rows.map(([id, inside, name]) => [id, inside, name]),
      [["1", undefined, ""], ["1.1", "1", "level_one"], ["1.1.1", "1.1", "Inner"]], `${width}`);
    // Each deeper than the one it is in, whether a row or a card.
    assert.ok(rows[0][3] < rows[1][3] && rows[1][3] < rows[2][3], `${width}: ${JSON.stringify(rows)}`);
    // Where it is in that movie, shown on a card too without More (a file's
    // own has no such cell on its card).
    assert.deepEqual(rows.map((row) => row[4]), [width > 800 ? "" : null, "1 at 1f", "1.1 at 1f"], `${width}`);
    // Its bytes were decoded by the scan, which is done with them: they
    // are still there to save, as its row and in Save all.
    const saved = await h.download(page, "tr.movie[data-id='1.1.1'] button.download");
    assert.deepEqual([saved.name, saved.bytes.equals(game)], ["00000001.1.1.swf", true], `${width}`);
    assert.deepEqual(zipEntries((await h.download(page, "#save-zip")).bytes).names,
      ["loader-CWS/00000001.swf", "loader-CWS/00000001.1.swf", "loader-CWS/00000001.1.1.swf"], `${width}`);
    assert.deepEqual(mine.errors, []);
    await mine.context.close();
  }
  const page = opened.page;
  // The search inside a movie counts against the file's bound of work.
  await h.scan(page, [inputs.bomb]);
  const [bomb] = await h.readResults(page);
  assert.deepEqual([bomb.rows.map((r) => [r.id, r.movie.state, r.movie.holds]), bomb.failures],
    [[["1", "complete", []]], ["its checks reached their bound of work: movie 1 is not searched for the movies inside it, nor are the later ones"]]);
  // Sorted, a file's own movie keeps the movies inside it under it.
  await h.scan(page, [inputs.loaderAndGame]);
  await page.selectOption(".movie-tools select.order", "size");
  assert.deepEqual((await movieRows(page)).map(([id]) => id), ["2", "1", "1.1", "1.1.1"]);
  await page.selectOption(".movie-tools select.order", "file");
  assert.deepEqual((await movieRows(page)).map(([id]) => id), ["1", "1.1", "1.1.1", "2"]);
});

test("a Director member's movie and a cached one: its member or address on its row and card, in tindrel's words, and its download its exact bytes", async () => {
  // The projector's Afterburner cast holds one movie, inflated (no offset
  // in the file); its uncompressed movie, another in place.
  const inflated = fs.readFileSync(path.join(h.ROOT, "build", "real-movies", "soundmanager2.swf"));
  const tindrelText = (file) => spawnSync(h.TINDREL, ["-n", file], { encoding: "utf8" }).stdout;
  for (const [width, height] of [[1280, 800], [360, 740]]) {
    const mine = await h.openPage(browser, server.url, { viewport: { width, height } });
    const page = mine.page;
    // What a row or card shows without More: the cell's text, or null.
    const shown = (key) => page.$$eval(`#results tr.movie td[data-key='${key}']`,
      (cells) => cells.map((cell) => (cell.getBoundingClientRect().width > 0 ? cell.textContent : null)));
    await h.scan(page, [inputs.directorProjector]);
    const [projector] = await h.readResults(page);
    assert.deepEqual(projector.rows.map((r) => [r.id, r.movie.offset === null, r.cells.name]), [["1", true, "two"], ["2", false, "one"]]);
    const members = await shown("member");
    assert.deepEqual(members.map((text) => text && text.replace(/ofs=[0-9a-f]+/, "ofs=…")),
      ["member 1 of FGDC at ofs=… (cast.cct)", "member 1 of MV93 at ofs=… (demo80.dir)"], `${width}`);
    // tindrel's own line of each says the same.
    const lines = tindrelText(inputs.directorProjector);
    for (const text of members) assert.ok(lines.includes(" " + text + " \""), `${width}: ${text} in ${lines}`);
    // The scan is done with the inflated bytes: they are still there to save.
    const saved = await h.download(page, "tr.movie[data-id='1'] button.download");
    assert.deepEqual([saved.name, saved.bytes.equals(inflated)], ["00000001.swf", true], `${width}`);
    // A cached movie decoded from its br-encoded body: where it came from.
    await h.scan(page, [inputs.brCached]);
    assert.deepEqual(await shown("source_url"), ["https://cdn.example:8443/br/game.swf?v=3 (in br body)"], `${width}`);
    assert.ok(tindrelText(inputs.brCached).includes(" in br body at=0 "), width);
    const body = await h.download(page, "tr.movie[data-id='1'] button.download");
    assert.ok(body.bytes.equals(inflated), `${width}: the decoded body's movie`);
    assert.deepEqual(mine.errors, []);
    await mine.context.close();
  }
});

test("a chosen cache folder: a blockfile entry's address from its data_1, an Internet Explorer body's from index.dat, as tindrel -r finds them", async () => {
  // Made by the command line tests' builders: each kind plain and
  // gzip-encoded, a real movie as the body.
  const folder = path.join(scratch.folder, "cache");
  const made = spawnSync("python3", ["-c", `
import gzip, os, sys
sys.path.insert(0, sys.argv[2])
import test_cli_caches as c
movie = open(sys.argv[3], "rb").read()
def write(name, data):
    os.makedirs(os.path.dirname(os.path.join(sys.argv[1], name)), exist_ok=True)
    open(os.path.join(sys.argv[1], name), "wb").write(data)
for folder, number, body, headers in (("blockfile", 0x2a, movie, c.SWF_HEADERS + b"\\0"),
        ("blockfile-gz", 0x2b, gzip.compress(movie), c.SWF_HEADERS + b"content-encoding:gzip\\0\\0")):
    files = {}
    c.blockfile_cache(files, number, b"1/0/http://bf.example/%s/game.swf" % folder.encode(), body, headers)
    for name, data in files.items():
        write(folder + "/" + name, data)
write("ie/index.dat", c.index_dat([b"ABCDEFGH", b"ZYXWVUTS"], [
    (1, b"game[1].swf", b"http://ie.example/games/game.swf"), (0, b"gz[1].swf", b"http://ie.example/games/gz.swf")]))
write("ie/ZYXWVUTS/game[1].swf", movie)
write("ie/ABCDEFGH/gz[1].swf", gzip.compress(movie))`, folder, path.join(h.ROOT, "tests", "e2e"),
  path.join(h.ROOT, "build", "real-movies", "soundmanager2.swf")], { encoding: "utf8" });
  assert.equal(made.status, 0, made.stderr);
  const movie = fs.readFileSync(path.join(h.ROOT, "build", "real-movies", "soundmanager2.swf"));
  const run = spawnSync(h.TINDREL, ["-r", "-n", "--json", "cache"], { cwd: scratch.folder, encoding: "utf8" });
  const expected = JSON.parse(run.stdout).files.filter((file) => file.movies.length)
    .map((file) => [file.path, file.movies.map((m) => [m.source_url, m.content_encoding, m.sha256])]);
  assert.equal(expected.length, 4, run.stdout);
  const page = opened.page;
  await h.waitForEnd(page, await h.startScan(page, () => page.setInputFiles("#folder", folder)));
  const results = (await h.readResults(page)).filter((file) => file.rows.length);
  assert.deepEqual(results.map((file) => [file.name, file.rows.map((r) => [r.movie.source_url, r.movie.content_encoding, r.movie.sha256])]),
    expected);
  // A decoded body's movie is saved from its decoded bytes.
  const saved = await h.download(page, `#results section.file[data-name="cache/ie/ABCDEFGH/gz[1].swf"] tr.movie button.download`);
  assert.ok(saved.bytes.equals(movie));
});

test("on a phone, a tablet and a desktop, each movie's state and main show without scrolling sideways", async () => {
  const cut = fs.readFileSync(inputs.cut);
  for (const [width, height] of [[360, 740], [768, 1024], [1280, 800]]) {
    const mine = await h.openPage(browser, server.url, { viewport: { width, height } });
    await h.scan(mine.page, [inputs.game, inputs.cut]);
    const seen = await layout(mine.page);
    assert.equal(seen.scrolls, false, `${width}: the page scrolls sideways`);
    for (const key of ["state", "main"]) {
      const cell = seen.main[key];
      assert.ok(cell.width > 0 && cell.left >= 0 && cell.right <= width, `${width}: the main movie's ${key}: ${JSON.stringify(cell)}`);
    }
    const state = seen.cut.state;
    assert.ok(state.width > 0 && state.left >= 0 && state.right <= width, `${width}: the cut movie's state: ${JSON.stringify(state)}`);
    // How much of the cut movie is there: all of cut.exe from the movie's start.
    const [row] = (await h.readResults(mine.page))[1].rows;
    const there = cut.length - row.movie.offset;
    assert.equal(row.movie.length, there);
    assert.equal(seen.cutState, `truncated${there.toLocaleString("en-US")} of ${row.movie.declared_length.toLocaleString("en-US")} bytes`);
    // The game first: its facts and its button above the table.
    assert.match(await mine.page.textContent("#results section.file:nth-of-type(1) .file-status"),
      /^found 3 movies; the game: 00000003\.swf, the one this projector plays$/);
    const game = await mine.page.$eval("#results section.file:nth-of-type(1) .game", (g) => {
      const r = g.querySelector("button.save-game").getBoundingClientRect();
      return { text: g.textContent, right: r.right, aboveTable: r.bottom <= g.parentElement.querySelector("table").getBoundingClientRect().top };
    });
    assert.match(game.text, /Stage\d+ × \d+Frame rate\d+ fpsFrames\d+ActionScript(3|1 or 2)SWF version11Statewhole/);
    assert.ok(game.right <= width && game.aboveTable, JSON.stringify(game));
    assert.deepEqual(mine.errors, []);
    await mine.context.close();
  }
});

test("damaged starts: hidden and counted, shown on demand, filtered and sorted by state, left out of Save all unless asked", async () => {
  const mine = await h.openPage(browser, server.url);
  const page = mine.page;
  await h.scan(page, [inputs.chance], { maxVersion: 255 });
  const [result] = await h.readResults(page);
  const damaged = result.rows.filter((r) => r.movie.state === "damaged" && !r.movie.main);
  assert.ok(damaged.length >= 5 && damaged.length < result.rows.length, `${damaged.length} of ${result.rows.length}`);
  const shownRows = () => page.$$eval("tr.movie", (rows) => rows.filter((row) => !row.hidden).map((row) => [Number(row.dataset.number), row.dataset.state]));
  const leftOut = () => page.textContent(".left-out");
  assert.match(await leftOut(), new RegExp(`^${damaged.length} damaged starts hidden .*Show them$`));
  assert.deepEqual((await shownRows()).map(([number]) => number), result.rows.filter((r) => !damaged.includes(r)).map((r) => r.number));
  assert.equal(await page.textContent("#save-summary"), `Save all saves ${result.rows.length - damaged.length} movies (${damaged.length} damaged starts left out).`);
  assert.equal(zipEntries((await h.download(page, "#save-zip")).bytes).names.length, result.rows.length - damaged.length);
  await page.click(".left-out button");
  assert.match(await leftOut(), new RegExp(`^${damaged.length} damaged starts shown .*Hide them$`));
  assert.equal((await shownRows()).length, result.rows.length);
  await page.selectOption(".movie-tools select.filter", "damaged");
  assert.deepEqual([...new Set((await shownRows()).map(([, state]) => state))], ["damaged"]);
  await page.selectOption(".movie-tools select.filter", "");
  await page.selectOption(".movie-tools select.order", "state");
  const states = (await shownRows()).map(([, state]) => state);
  const order = ["complete", "playable", "truncated", "unchecked", "damaged"];
  assert.deepEqual(states, [...states].sort((a, b) => order.indexOf(a) - order.indexOf(b)));
  assert.equal(states[0], "complete");
  await page.check("#save-damaged");
  assert.equal(zipEntries((await h.download(page, "#save-zip")).bytes).names.length, result.rows.length);

  // The whole SHA-256 of a movie, by the keyboard, and copied.
  const whole = result.rows.find((r) => r.movie.sha256);
  const cell = `tr.movie[data-number='${whole.number}'] td[data-key='sha256']`;
  await page.focus(`${cell} summary`);
  await page.keyboard.press("Enter");
  assert.equal(await page.textContent(`${cell} .hash-full`), whole.movie.sha256);
  assert.ok(await page.isVisible(`${cell} .hash-full`));
  await mine.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: server.url });
  await page.focus(`${cell} button.copy`);
  await page.keyboard.press("Enter");
  await page.waitForFunction((selector) => document.querySelector(selector).textContent !== "Copy", `${cell} button.copy`);
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), whole.movie.sha256);
  assert.deepEqual(mine.errors, []);
  await mine.context.close();
});

// The page's sections of an AIR package's members or files: by member (or
// path), whether Save the game is offered, and its main cell.
function packageSections(page) {
  return page.$$eval("#results section.file", (sections) => Object.fromEntries(sections.map((section) => [
    section.dataset.member || section.dataset.name,
    { game: section.querySelectorAll("button.save-game").length, notes: [...section.querySelectorAll("li.note")].map((li) => li.textContent),
      main: [...section.querySelectorAll("td[data-key='main']")].map((td) => td.textContent).join("") }])));
}

test("an AIR package's game is the movie its descriptor names, in an .air and in a captive runtime's folder: Save the game gives its bytes as NAME.swf", async () => {
  const page = opened.page;
  // The .air unpacked is a captive runtime's folder: its files where its members were.
  const captive = path.join(scratch.folder, "captive");
  const unzip = spawnSync("python3", ["-c", "import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])", inputs.air, captive]);
  assert.equal(unzip.status, 0, String(unzip.stderr));
  const game = fs.readFileSync(path.join(captive, "game.bin"));
  assert.ok(game.length < fs.statSync(path.join(captive, "decoy.swf")).size);  // the usual rule would choose the decoy
  for (const [choose, prefix, name] of [[() => page.setInputFiles("#files", inputs.air), "", "app.swf"],
    [() => page.setInputFiles("#folder", captive), "captive/", "captive.swf"]]) {
    await h.waitForEnd(page, await h.startScan(page, choose));
    const sections = await packageSections(page);
    assert.deepEqual(sections[prefix + "META-INF/AIR/application.xml"].notes, ["its AIR descriptor names game.bin as the application's main movie"], name);
    assert.deepEqual([sections[prefix + "game.bin"].game, sections[prefix + "game.bin"].main], [1, "the game"], name);
    // The decoy's own main movie is told, but it is not the game.
    assert.deepEqual([sections[prefix + "decoy.swf"].game, sections[prefix + "decoy.swf"].main], [0, "this file's"], name);
    const selector = prefix ? `section.file[data-name="${prefix}game.bin"]` : 'section.file[data-member="game.bin"]';
    const saved = await h.download(page, `#results ${selector} button.save-game`);
    assert.deepEqual([saved.name, saved.bytes.equals(game)], [name, true]);
    assert.match(await page.textContent(`#results ${selector} .game-why`), /its AIR descriptor names/);
  }
});

test("a dropped folder with the game and one of its two levels: its row and card say so, and Save as bundle gives the game, the level and missing.txt", async () => {
  const page = opened.page;
  await page.locator("#drop").scrollIntoViewIfNeeded();  // an earlier test may leave the page scrolled
  const box = await page.locator("#drop").boundingBox();
  const cdp = await page.context().newCDPSession(page);
  const since = await h.startScan(page, async () => {
    const data = { items: [], files: [inputs.levels], dragOperationsMask: 1 };
    for (const type of ["dragEnter", "dragOver", "drop"]) {
      await cdp.send("Input.dispatchDragEvent", { type, x: box.x + box.width / 2, y: box.y + box.height / 2, data });
    }
  });
  await h.waitForEnd(page, since);
  await cdp.detach();
  const game = (await h.readResults(page)).find((r) => r.name === "levels/game.exe").rows[0];
  assert.deepEqual([game.cells.loads, game.movie.loads.map((l) => [l.name, l.found])],
    ["loads 2 files, 1 missing", [["level2.swf", "levels/level2.swf"], ["level3.swf", null]]]);
  const bundle = await h.download(page, `section.file[data-name="levels/game.exe"] button.save-bundle`);
  assert.equal(bundle.name, "game.ruf");
  const zipPath = path.join(scratch.folder, "bundle.ruf");
  fs.writeFileSync(zipPath, bundle.bytes);
  const read = spawnSync("python3", ["-c", `
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    print(json.dumps({"bad": z.testzip(), "members": [[i.filename, z.read(i).hex()] for i in z.infolist()]}))`, zipPath],
  { encoding: "utf8" });
  assert.equal(read.status, 0, read.stderr);
  const { bad, members } = JSON.parse(read.stdout);
  assert.equal(bad, null);
  const projector = fs.readFileSync(path.join(inputs.levels, "game.exe"));
  const movie = projector.subarray(game.movie.offset, game.movie.offset + game.movie.length);
  const text = (hex) => Buffer.from(hex, "hex").toString("utf8");
  assert.deepEqual(members.map(([name]) => name), ["ruffle-bundle.toml", "content/game.swf", "content/level2.swf", "missing.txt"]);
  // Its TOML, line by line: the game's name, and where it opens.
  assert.deepEqual(text(members[0][1]).split("\n"), ["[bundle]", 'name = "game"', 'url = "file:///game.swf"', ""]);
  assert.ok(Buffer.from(members[1][1], "hex").equals(movie), "the game's bytes");
  assert.deepEqual([text(members[2][1]), text(members[3][1])], ["level two", "level3.swf\n"]);
  // On a phone, the card says what it loads without More; its names come with More.
  const phone = await h.openPage(browser, server.url, { viewport: { width: 360, height: 740 } });
  const at = await h.startScan(phone.page, () => phone.page.setInputFiles("#folder", inputs.levels));
  await h.waitForEnd(phone.page, at);
  const card = phone.page.locator(`section.file[data-name="levels/game.exe"] tr.movie`);
  const visible = () => Promise.all(["loads", "load_names"].map((key) => card.locator(`td[data-key="${key}"]`).isVisible()));
  assert.deepEqual(await visible(), [true, false]);
  await card.locator("button.more").click();
  assert.deepEqual(await visible(), [true, true]);
  assert.deepEqual(phone.errors, []);
  await phone.context.close();
});
