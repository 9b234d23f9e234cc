// The page in a real browser: Debian's chromium, headless, against a local static server, both
// started here. The selftest picture against the native snapshot of the same instant, then a
// listener's shows: the demo track ended by a key press in the control window, a second start,
// a picked song played to its end; the player's reasons in the page's messages when it fails; no
// console error on the way.
//   VORTHANE_WEB_DIST  the built page (build-web/dist)
//   VORTHANE_PROGRAM   the native player, for its snapshot
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, writeFileSync, readFileSync, existsSync, readdirSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { dist, program, startPage, stopPage, consoleWatcher, openReady, lastShowEnded, picturesShown,
  messages, writeSong } from "./page_support.mjs";

const snapshotAt = 9.5;
const scratch = mkdtempSync(join(tmpdir(), "vorthane-page-"));
let server, context, origin;
const console_ = consoleWatcher();
const watchConsole = (page) => console_.watch(page);

// RGB24 pixels of a PNG through ffmpeg, so both pictures are read by one decoder.
function pngPixels(path) {
  return execFileSync("ffmpeg", ["-loglevel", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], { maxBuffer: 1 << 24 });
}

before(async () => {
  assert.ok(program && existsSync(program), "VORTHANE_PROGRAM names the native player");
  ({ server, origin, context } = await startPage(scratch));
});

after(() => stopPage({ server, context }, scratch));

test("the selftest picture is the native snapshot of the same instant", async () => {
  const page = await context.newPage();
  watchConsole(page);
  await page.goto(`${origin}/?selftest=snapshot&at=${snapshotAt}`);
  await page.waitForFunction(() => document.title.startsWith("selftest"), null, { timeout: 60000 });
  assert.equal(await page.title(), "selftest done");
  const box = await page.locator("#picture").boundingBox();
  assert.deepEqual(box, { x: 0, y: 0, width: 640, height: 480 });
  const shot = join(scratch, "page.png"), native = join(scratch, "native.png");
  writeFileSync(shot, await page.screenshot({ clip: { x: 0, y: 0, width: 640, height: 480 } }));
  execFileSync(program, ["snapshot", "--at", String(snapshotAt), "-o", native, "--quiet", "-y"]);
  const ours = pngPixels(shot), theirs = pngPixels(native);
  assert.equal(ours.length, 640 * 480 * 3);
  let differing = 0, largest = 0;
  for (let i = 0; i < 640 * 480; i++) {
    let worst = 0;
    for (let c = 0; c < 3; c++) worst = Math.max(worst, Math.abs(ours[3 * i + c] - theirs[3 * i + c]));
    if (worst) differing++;
    largest = Math.max(largest, worst);
  }
  const speed = await page.evaluate(() => window.vorthanePage.selftest);
  console.log(`selftest at ${snapshotAt} s: ${differing} of ${640 * 480} pixels differ from the native snapshot (largest ` +
    `difference ${largest}); ${speed.frames} frames drawn in ${speed.seconds.toFixed(2)} s, ${speed.framesPerSecond.toFixed(0)} frames/s`);
  assert.equal(differing, 0);
  await page.close();
});

test("a key press in the control window ends the show, its quit runs, and a second start draws again", async () => {
  const page = await context.newPage();
  watchConsole(page);
  await page.goto(origin + "/");
  await page.waitForFunction(() => document.getElementById("status").textContent.startsWith("Ready"));

  // F fills the screen with the picture and gives the page back.
  await page.keyboard.press("f");
  await page.waitForFunction(() => document.fullscreenElement && document.fullscreenElement.id === "stage");
  await page.keyboard.press("f");
  await page.waitForFunction(() => !document.fullscreenElement);

  await page.click("#play-demo");
  await page.waitForFunction(() => window.vorthanePage.picturesShown > 30, null, { timeout: 30000 });
  // The module's own place, (50,50), unless the bar reaches below it: the window opens below
  // the page's controls.
  const control = page.locator("#control");
  const bar = await page.locator("#bar").boundingBox();
  const opened = { x: 50, y: Math.max(50, Math.ceil(bar.y + bar.height)), width: 288, height: 256 };
  assert.deepEqual(await control.boundingBox(), opened);
  assert.equal(await page.locator("#control-caption").textContent(), "Vorthane");

  // A drag by the caption moves the window; the module remembers the place.
  await page.mouse.move(opened.x + 70, opened.y + 7);
  await page.mouse.down();
  await page.mouse.move(opened.x + 170, opened.y + 57, { steps: 5 });
  await page.mouse.move(opened.x + 270, opened.y + 107, { steps: 5 });
  await page.mouse.up();
  const dragged = { x: opened.x + 200, y: opened.y + 100, width: 288, height: 256 };
  assert.deepEqual(await control.boundingBox(), dragged);

  // A key released in the control window (held since before it had the focus) is passed on to
  // the host's window; a press ends the show.
  await page.focus("#control-client");
  await page.keyboard.up("KeyA");
  await page.waitForFunction(() => window.vorthanePage.vorthane._vorthaneHostKeyReleases() === 1, null, { timeout: 10000 });
  await page.keyboard.press("Space");
  await lastShowEnded(page);
  const first = await page.evaluate(() => window.vorthanePage.lastShow);
  assert.equal(first.ended, "quit-message");
  assert.equal(first.initResult, 0);
  assert.equal(first.quitResult, 1, "quitEntry ran and unregistered the control window's class");
  assert.ok(first.hostKeyReleases >= 1, "the key's release reached the host window");
  assert.ok(await control.isHidden(), "quitEntry destroyed the control window");

  const shownBefore = await picturesShown(page);
  await page.click("#play-demo");
  await page.waitForFunction((count) => window.vorthanePage.picturesShown > count + 30, shownBefore, { timeout: 30000 });
  assert.deepEqual(await control.boundingBox(), dragged, "reopened where it was left");
  const lit = await page.evaluate(() => {
    const data = document.getElementById("picture").getContext("2d").getImageData(0, 0, 640, 480).data;
    let lit = 0;
    for (let i = 0; i < data.length; i += 4) if (data[i] || data[i + 1] || data[i + 2]) lit++;
    return lit;
  });
  assert.ok(lit > 640 * 480 / 2, `the second show draws the picture (${lit} lit pixels)`);
  const counted = await picturesShown(page);
  await page.waitForTimeout(2000);
  console.log(`live: ${((await picturesShown(page)) - counted) / 2} pictures/s shown while the demo track plays`);
  await page.mouse.click(400, 300);   // a left click in the control window's client area
  await lastShowEnded(page);
  const second = await page.evaluate(() => window.vorthanePage.lastShow);
  assert.equal(second.ended, "quit-message");
  assert.equal(second.quitResult, 1);
  assert.ok(second.framesDrawn > 30);
  await page.close();
});

test("the page, its code and its textures stay under 1 MB", () => {
  const sizes = Object.fromEntries(readdirSync(dist).map((name) => [name, statSync(join(dist, name)).size]));
  const total = Object.values(sizes).reduce((sum, size) => sum + size, 0);
  console.log(`page size: ${total} bytes (${Object.entries(sizes).map(([name, size]) => `${name} ${size}`).join(", ")})`);
  assert.ok(total < 1000 * 1000, `${total} bytes`);
});

test("a picked song and a dropped song play to their ends", async () => {
  const page = await context.newPage();
  watchConsole(page);
  await page.goto(origin + "/");
  await page.waitForFunction(() => document.getElementById("status").textContent.startsWith("Ready"));
  const song = join(scratch, "song.wav");
  writeSong(song, 2);
  await page.setInputFiles("#song-file", song);
  await lastShowEnded(page);
  const show = await page.evaluate(() => window.vorthanePage.lastShow);
  assert.equal(show.name, "song.wav");
  assert.equal(show.ended, "song-end");
  assert.equal(show.framesDrawn, 120, "every frame of the 2 s song, 60 a second");
  assert.ok(await page.locator("#control").isHidden());

  writeSong(song, 1);
  const bytes = readFileSync(song).toString("base64");
  await page.evaluate((base64) => {
    const data = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([data], "dropped.wav", { type: "audio/wav" }));
    document.getElementById("stage").dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, bytes);
  await page.waitForFunction(() => window.vorthanePage.lastShow.name === "dropped.wav" && !window.vorthanePage.show, null, { timeout: 30000 });
  const dropped = await page.evaluate(() => window.vorthanePage.lastShow);
  assert.equal(dropped.ended, "song-end");
  assert.equal(dropped.framesDrawn, 60);
  await page.close();
});

test("captured sound (chromium's test microphone) is shown until a click in the control window", async () => {
  const page = await context.newPage();
  watchConsole(page);
  await page.goto(origin + "/");
  await page.waitForFunction(() => document.getElementById("status").textContent.startsWith("Ready"));
  await page.click("#capture-microphone");
  await page.waitForFunction(() => window.vorthanePage.picturesShown > 30, null, { timeout: 30000 });
  const control = await page.locator("#control").boundingBox();
  await page.mouse.click(control.x + 100, control.y + 100);
  await lastShowEnded(page);
  const show = await page.evaluate(() => window.vorthanePage.lastShow);
  assert.equal(show.name, "captured sound");
  assert.equal(show.ended, "quit-message");
  assert.ok(show.framesDrawn > 30);
  await page.close();
});

// The core's errors reach the listener through the page's reporter, in the page's messages,
// and not the console: a snapshot the demo track is too short for, and a start the core refuses.
test("the messages show the player's own reason when it fails", async () => {
  const page = await context.newPage();
  watchConsole(page);
  await page.goto(`${origin}/?selftest=snapshot&at=30.5`);
  await page.waitForFunction(() => document.title.startsWith("selftest"), null, { timeout: 60000 });
  assert.equal(await page.title(), "selftest failed (status 1)");
  const pastTheEnd = "--at 30.500 s is past the end of the demo track, or the module ended the show first";
  assert.deepEqual(await messages(page), [`The selftest failed: ${pastTheEnd}`]);
  assert.ok(await page.locator("#messages").isVisible(), "the bar is back to show the reason");
  assert.deepEqual(await page.evaluate(() => window.vorthanePage.reports), [{ kind: "error", line: pastTheEnd }]);

  // The page's song is let go between its decoding and its show: the core finds none to read.
  await page.goto(origin + "/");
  await page.waitForFunction(() => document.getElementById("status").textContent.startsWith("Ready"));
  await page.mouse.click(500, 400);   // a press on the page lets the sound start
  const started = await page.evaluate(() => {
    window.vorthanePage.vorthane.pageSong = { buffer: null, name: "gone.wav" };
    return startShow(SOUND.song);
  });
  assert.equal(started, false);
  assert.deepEqual(await messages(page),
    ["Cannot start the show: song 'gone.wav' has not been decoded by the page; drop a song or pick a file first"]);
  assert.equal(await page.evaluate(() => window.vorthanePage.show), null);
  await page.close();
});

test("no page logged a console error", () => {
  assert.deepEqual(console_.errors, []);
});
