// The page as a listener uses it, on a desktop window and a phone-sized one: the control window
// kept clear of the page's controls and within reach, every control by keyboard, what a screen
// reader and low vision need, messages that stay until read and say how a show ended, full
// screen as the native player's, a cut-short Ogg warned of in the native player's words, and
// the page opened from a file.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, statSync, truncateSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { dist, program, DESKTOP, PHONE, startPage, stopPage, consoleWatcher, openReady, lastShowEnded,
  waitForPictures, messages, writeSong, ffmpegSong } from "./page_support.mjs";

const scratch = mkdtempSync(join(tmpdir(), "vorthane-controls-"));
let server, context, origin;
const watcher = consoleWatcher();
const CAPTION_KEPT = 48;
const SIZES = [["desktop", DESKTOP], ["phone", PHONE]];

before(async () => {
  ({ server, origin, context } = await startPage(scratch));
});

after(() => stopPage({ server, context }, scratch));

async function startDemo(page) {
  await page.mouse.click(5, page.viewportSize().height - 5);   // the press that lets sound start
  await page.click("#play-demo");
  await waitForPictures(page, 10);
  await page.locator("#control").waitFor({ state: "visible" });
}

const overlaps = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

// The control window is below every control of the bar, and its caption is on the page with a
// grip of it to drag.
async function assertControlWindowClear(page, when) {
  const box = await page.locator("#control").boundingBox();
  const viewport = page.viewportSize();
  for (const control of await page.locator("#bar button, #bar #status").all()) {
    const other = await control.boundingBox();
    if (other) assert.ok(!overlaps(box, other), `${when}: the control window ${JSON.stringify(box)} covers ${await control.textContent()}`);
  }
  const bar = await page.locator("#bar").boundingBox();
  assert.ok(box.y >= bar.y + bar.height - 0.5, `${when}: the caption (y ${box.y}) is under the bar (to ${bar.y + bar.height})`);
  assert.ok(box.y + 18 <= viewport.height, `${when}: the caption (y ${box.y}) is on the page`);
  assert.ok(box.x + box.width >= CAPTION_KEPT && box.x <= viewport.width - CAPTION_KEPT, `${when}: a grip of the caption is on the page (x ${box.x})`);
  return box;
}

async function dragCaption(page, toX, toY) {
  const box = await page.locator("#control").boundingBox();
  await page.mouse.move(box.x + 40, box.y + 9);
  await page.mouse.down();
  await page.mouse.move(toX, toY, { steps: 8 });
  await page.mouse.up();
}

for (const [size, viewport] of SIZES) {
  test(`the control window opens clear of the page's controls and stays within reach (${size})`, async () => {
    const page = watcher.watch(await openReady(context, origin, viewport));
    await startDemo(page);
    const opened = await assertControlWindowClear(page, "opened");
    assert.equal(opened.width, 288);

    // Dragged out through the top, past each side and below the bottom, its caption stays.
    await dragCaption(page, 60, 0);
    await assertControlWindowClear(page, "dragged through the top");
    await dragCaption(page, viewport.width - 1, viewport.height - 1);
    const corner = await assertControlWindowClear(page, "dragged to the bottom right");
    assert.ok(corner.x > viewport.width - 288, "it went where it was dragged, as far as the caption allows");
    await dragCaption(page, 0, viewport.height / 2);
    const left = await assertControlWindowClear(page, "dragged past the left");

    // Reopened at the next show where it was left, as far as it fits on the page; a place the
    // module kept off the page (an older page let it go there) is brought back on.
    await page.click("#stop");
    await page.click("#play-demo");
    await page.locator("#control").waitFor({ state: "visible" });
    assert.deepEqual(await assertControlWindowClear(page, "reopened"), { ...left, x: Math.max(0, left.x) });
    await page.evaluate(() => window.vorthanePage.vorthane._vorthaneControlMove(50, -207));
    await page.keyboard.press("Escape");
    await lastShowEnded(page);
    await page.click("#play-demo");
    await page.locator("#control").waitFor({ state: "visible" });
    await page.waitForFunction(() => window.vorthanePage.controlRect && window.vorthanePage.controlRect.top >= 0);
    await assertControlWindowClear(page, "reopened after the module kept it above the page");

    // A message makes the bar taller: the window moves down out of its way.
    await page.evaluate(() => say("warning", "Warning: a line long enough to wrap on a phone, pushing the page's controls further down the page"));
    await page.waitForFunction(() => document.getElementById("control").getBoundingClientRect().top >=
      document.getElementById("bar").getBoundingClientRect().bottom - 0.5);
    await assertControlWindowClear(page, "after a message grew the bar");
    await page.close();
  });
}

for (const [size, viewport] of SIZES) test(`every control is reached by keyboard; Space or Enter after a start does not start again (${size})`, async () => {
  const page = watcher.watch(await openReady(context, origin, viewport));
  // Listened for from the start: playwright takes over the browser's file chooser only once
  // asked, and a chooser opened before that is never told of.
  const choosers = [];
  page.on("filechooser", (chooser) => choosers.push(chooser));
  const reached = [];
  for (let i = 0; i < 8; i++) {
    await page.keyboard.press("Tab");
    reached.push(await page.evaluate(() => document.activeElement.id));
  }
  for (const id of ["play-demo", "pick-song", "capture-microphone", "capture-tab", "full-screen"])
    assert.ok(reached.includes(id), `${id} is reached by Tab (${reached.join(", ")})`);
  // The focus mark is plain: a 3-pixel outline.
  await page.focus("#pick-song");
  await page.keyboard.press("Shift+Tab");
  await page.keyboard.press("Tab");
  const outline = await page.evaluate(() => getComputedStyle(document.activeElement).outlineWidth);
  assert.equal(outline, "3px");
  assert.equal(await page.evaluate(() => document.activeElement.id), "pick-song");
  await page.keyboard.press("Enter");
  for (let waited = 0; choosers.length === 0 && waited < 15000; waited += 100) await page.waitForTimeout(100);
  assert.equal(choosers.length, 1, "Enter on Pick a song opens the file chooser");
  // Answered with no file (as when the listener cancels), so the browser has no chooser open.
  await choosers[0].setFiles([]);

  await page.focus("#play-demo");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => window.vorthanePage.show && window.vorthanePage.picturesShown > 10);
  await page.evaluate(() => { window.vorthanePage.show.marked = true; });
  await page.keyboard.press("Space");
  await page.keyboard.press("Enter");
  await page.waitForTimeout(300);
  assert.ok(await page.evaluate(() => window.vorthanePage.show && window.vorthanePage.show.marked), "the same show goes on");
  assert.equal(await page.evaluate(() => window.vorthanePage.lastShow), null, "no show ended");

  // During a show, Stop, Record and the control window are reached too; the caption moves the
  // window by the arrow keys, the client area takes the keys as the module's window.
  const during = [];
  for (let i = 0; i < 14; i++) {
    await page.keyboard.press("Tab");
    during.push(await page.evaluate(() => document.activeElement.id));
  }
  for (const id of ["stop", "record", "control-caption", "control-client", "control-close"])
    assert.ok(during.includes(id), `${id} is reached by Tab during a show (${during.join(", ")})`);
  await page.focus("#control-caption");
  const before = await page.evaluate(() => ({ ...window.vorthanePage.controlRect }));
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowRight");
  const after = await page.evaluate(() => window.vorthanePage.controlRect);
  assert.deepEqual([after.left - before.left, after.top - before.top], [10, 10]);
  assert.ok(await page.evaluate(() => !!window.vorthanePage.show), "keys on the caption are not the module's");
  await page.focus("#control-client");
  assert.match(await page.evaluate(() => getComputedStyle(document.activeElement).boxShadow), /3px/);
  await page.keyboard.press("KeyQ");
  await lastShowEnded(page);
  assert.equal(await page.evaluate(() => window.vorthanePage.lastShow.ended), "quit-message");
  await page.close();
});

// Relative luminance and contrast as WCAG 2 defines them.
function contrastCheck() {
  const parse = (text) => {
    const [r, g, b, a = 1] = text.match(/[\d.]+/g).map(Number);
    return { r, g, b, a };
  };
  const over = (top, base) => ({ r: top.r * top.a + base.r * (1 - top.a), g: top.g * top.a + base.g * (1 - top.a),
    b: top.b * top.a + base.b * (1 - top.a), a: 1 });
  const luminance = ({ r, g, b }) => {
    const linear = (c) => (c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
  };
  const ratio = (a, b) => {
    const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (light + 0.05) / (dark + 0.05);
  };
  // What is behind an element: its own background and its ancestors' down to an opaque one;
  // over the picture (which may be anything) the worse of black and white.
  const behind = (element) => {
    const layers = [];
    let base = null;
    for (let node = element; node && node.nodeType === 1; node = node.parentElement) {
      const color = parse(getComputedStyle(node).backgroundColor);
      if (color.a > 0) layers.push(color);
      if (color.a >= 1) { base = [color]; break; }
      if (node.id === "stage") { base = [{ r: 0, g: 0, b: 0, a: 1 }, { r: 255, g: 255, b: 255, a: 1 }]; break; }
    }
    base = base || [{ r: 0, g: 0, b: 0, a: 1 }];
    return base.map((bottom) => layers.reverse().reduce((under, layer) => over(layer, under), bottom));
  };
  const found = [];
  for (const element of document.querySelectorAll("body *")) {
    const own = [...element.childNodes].some((node) => node.nodeType === 3 && node.textContent.trim());
    const box = element.getBoundingClientRect();
    if (!own || box.width === 0 || box.height === 0 || getComputedStyle(element).visibility === "hidden") continue;
    let opacity = 1;
    for (let node = element; node; node = node.parentElement) opacity *= Number(getComputedStyle(node).opacity);
    const backgrounds = behind(element);
    const text = over({ ...parse(getComputedStyle(element).color), a: parse(getComputedStyle(element).color).a * opacity }, backgrounds[0]);
    const worst = Math.min(...backgrounds.map((background) => ratio(text, background)));
    found.push({ text: element.textContent.trim().slice(0, 40), ratio: Math.round(worst * 100) / 100 });
  }
  return found;
}

for (const [size, viewport] of SIZES) test(`a screen reader hears changes only; text is 4.5:1 or more; the picture is named (${size})`, async () => {
  const page = watcher.watch(await openReady(context, origin, viewport));
  assert.equal(await page.getByRole("img", { name: "The visualization's picture" }).count(), 1);
  const live = await page.evaluate(() => [...document.querySelectorAll("[aria-live], [role=status], [role=alert], [role=log]")].map((e) => e.id));
  assert.deepEqual(live.sort(), ["messages", "status"]);

  await page.evaluate(() => say("warning", "Warning: a warning to read"));
  const idle = await page.evaluate(contrastCheck);
  await startDemo(page);
  await page.evaluate(() => say("error", "an error to read"));
  const playing = await page.evaluate(contrastCheck);
  for (const { text, ratio } of [...idle, ...playing]) assert.ok(ratio >= 4.5, `"${text}": ${ratio}:1`);
  assert.ok(idle.some((found) => found.text.startsWith("Drop a song here")), "the hint was measured");
  assert.ok(idle.some((found) => found.text === "Record"), "a disabled control was measured");

  // While the show plays (its rate changing each second), the live regions are not rewritten.
  const changes = await page.evaluate(() => new Promise((resolve) => {
    let count = 0;
    const observer = new MutationObserver((records) => { count += records.length; });
    for (const id of ["status", "messages"]) observer.observe(document.getElementById(id), { childList: true, characterData: true, subtree: true });
    setTimeout(() => { observer.disconnect(); resolve(count); }, 2500);
  }));
  assert.equal(changes, 0);
  assert.match(await page.locator("#rate").textContent(), /^\d+ pictures\/s$/);
  await page.close();
});

test("messages stay until read, and a show's end is told in the listener's words", async () => {
  const page = watcher.watch(await openReady(context, origin, DESKTOP));
  await startDemo(page);
  // A file that is not audio, dropped during the show: the error stays while the show goes on.
  await page.evaluate(() => {
    const transfer = new DataTransfer();
    transfer.items.add(new File(["not a song at all"], "notes.mp3", { type: "audio/mpeg" }));
    document.getElementById("stage").dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
  });
  await page.waitForFunction(() => document.querySelector("#messages .message.error"));
  await waitForPictures(page, 60);
  const [error] = await messages(page);
  assert.match(error, /^notes\.mp3 is not audio this browser can decode/);
  assert.ok(await page.evaluate(() => !!window.vorthanePage.show), "the show goes on");
  await page.click("#messages .message button");
  assert.deepEqual(await messages(page), [], "dismissed");

  await page.click("#stop");
  await lastShowEnded(page);
  assert.match(await page.locator("#status").textContent(), /^The demo track was stopped \(\d+ frames\)$/);
  const song = join(scratch, "short.wav");
  writeSong(song, 1);
  await page.setInputFiles("#song-file", song);
  await page.waitForFunction(() => window.vorthanePage.lastShow.name === "short.wav");
  assert.equal(await page.locator("#status").textContent(), "Short.wav played to its end (60 frames)");
  await page.click("#play-demo");
  await page.locator("#control").waitFor({ state: "visible" });
  const box = await page.locator("#control").boundingBox();
  await page.mouse.click(box.x + 100, box.y + 100);
  await page.waitForFunction(() => window.vorthanePage.lastShow.ended === "quit-message");
  assert.match(await page.locator("#status").textContent(), /^The demo track was ended in the Vorthane window \(\d+ frames\)$/);
  await page.close();
});

for (const [size, viewport] of SIZES) test(`full screen shows the picture alone, says how to end the show, and Escape ends it (${size})`, async () => {
  const page = watcher.watch(await openReady(context, origin, viewport));
  await startDemo(page);
  const placed = await page.locator("#control").boundingBox();
  await page.focus("#control-client");
  await page.click("#full-screen");
  await page.waitForFunction(() => document.fullscreenElement && document.body.classList.contains("full-screen"));
  assert.ok(await page.locator("#control").isHidden(), "the control window is out of sight");
  assert.ok(await page.locator("#drop-hint").isHidden(), "the drop hint is gone");
  const hint = page.locator("#full-screen-hint");
  await hint.waitFor({ state: "visible" });
  assert.match(await hint.textContent(), /Escape .*ends the show/);
  assert.ok(!(await page.evaluate(() => document.getElementById("control").contains(document.activeElement))),
    "the keyboard is not left in the hidden control window");
  // F leaves full screen: the control window is back where it was.
  await page.keyboard.press("f");
  await page.waitForFunction(() => !document.fullscreenElement && !document.body.classList.contains("full-screen"));
  assert.deepEqual(await page.locator("#control").boundingBox(), placed);
  await page.keyboard.press("f");
  await page.waitForFunction(() => document.body.classList.contains("full-screen"));
  await page.keyboard.press("Escape");
  await lastShowEnded(page);
  assert.equal(await page.evaluate(() => window.vorthanePage.lastShow.ended), "user-stop");
  assert.ok(await hint.isHidden(), "the hint goes with the show");
  await page.close();
});

test("a cut-short Ogg is warned of in the native player's words; a whole one is not", async () => {
  const cut = join(scratch, "cut.ogg"), whole = join(scratch, "whole.ogg");
  ffmpegSong(cut, 6, ["-c:a", "libvorbis"]);
  truncateSync(cut, Math.floor(statSync(cut).size / 2));
  ffmpegSong(whole, 2, ["-c:a", "libvorbis"]);
  const native = spawnSync(program, ["render", "cut.ogg", "-o", "cut.mp4", "-y", "--quiet"], { cwd: scratch, encoding: "utf8" });
  assert.equal(native.status, 0, native.stderr);
  const warned = /vorthane: warning: (.*)/.exec(native.stderr);
  assert.ok(warned, `the native player warns (${native.stderr})`);

  const page = watcher.watch(await openReady(context, origin, DESKTOP));
  await page.mouse.click(5, 600);
  await page.setInputFiles("#song-file", cut);
  await page.waitForFunction(() => window.vorthanePage.lastShow && window.vorthanePage.lastShow.name === "cut.ogg", null, { timeout: 30000 });
  assert.deepEqual(await messages(page), [`Warning: ${warned[1]}`]);
  await page.click("#messages .message button");
  await page.setInputFiles("#song-file", whole);
  await page.waitForFunction(() => window.vorthanePage.lastShow.name === "whole.ogg", null, { timeout: 30000 });
  assert.equal(await page.evaluate(() => window.vorthanePage.lastShow.ended), "song-end");
  assert.deepEqual(await messages(page), []);
  await page.close();
});

test("opened from a file, the page says it must be served and how, its buttons disabled", async () => {
  const page = watcher.watch(await context.newPage());
  await page.goto(`file://${dist}/index.html`);
  await page.waitForFunction(() => document.querySelector("#messages .message"));
  const [said] = await messages(page);
  assert.match(said, /must be served/);
  assert.ok(said.includes("python3 -m http.server 8000 --bind 127.0.0.1"), said);
  const enabled = await page.locator("#bar button:enabled").count();
  assert.equal(enabled, 1, "only the message's OK is enabled");
  await page.close();
});

test("no page logged a console error", () => {
  // A page opened from a file cannot fetch its program: chromium says so in the console.
  assert.deepEqual(watcher.errors.filter((error) => !error.startsWith("file://")), []);
});
