// The page in a real browser: Debian's chromium, headless, against a local static server, both
// started here. The selftest picture against the native snapshot of the same instant, then a
// listener's shows: the demo track ended by a key press in the control window, a second start,
// a picked song played to its end; the player's reasons in the status area when it fails; no
// console error on the way.
//   VORTHANE_WEB_DIST  the built page (build-web/dist)
//   VORTHANE_PROGRAM   the native player, for its snapshot
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync, readFileSync, existsSync, readdirSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, delimiter } from "node:path";
import { chromium } from "playwright-core";

const dist = process.env.VORTHANE_WEB_DIST;
const program = process.env.VORTHANE_PROGRAM;
const snapshotAt = 9.5;
const scratch = mkdtempSync(join(tmpdir(), "vorthane-page-"));
let server, context, origin;
const consoleErrors = [];

function onPath(name) {
  for (const dir of (process.env.PATH || "").split(delimiter)) if (existsSync(join(dir, name))) return join(dir, name);
  return null;
}

// python3's static server on a free port of the loopback address; its first line names the port.
function startServer() {
  return new Promise((resolve, reject) => {
    const child = spawn("python3", ["-u", "-m", "http.server", "0", "--bind", "127.0.0.1"], { cwd: dist, stdio: ["ignore", "pipe", "pipe"] });
    const timer = setTimeout(() => reject(new Error("the static server did not start in 10 s")), 10000);
    child.stdout.on("data", (data) => {
      const port = /port (\d+)/.exec(String(data));
      if (port) {
        clearTimeout(timer);
        resolve({ child, origin: `http://127.0.0.1:${port[1]}` });
      }
    });
    child.on("exit", (code) => reject(new Error(`the static server exited (${code})`)));
  });
}

function watchConsole(page) {
  page.on("console", (message) => {
    if (message.type() === "error") consoleErrors.push(`${page.url()}: ${message.text()}`);
  });
  page.on("pageerror", (error) => consoleErrors.push(`${page.url()}: ${error.message}`));
}

// RGB24 pixels of a PNG through ffmpeg, so both pictures are read by one decoder.
function pngPixels(path) {
  return execFileSync("ffmpeg", ["-loglevel", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], { maxBuffer: 1 << 24 });
}

// A mono 16-bit WAV: a 220 Hz tone with a 55 Hz pulse under it.
function writeSong(path, seconds) {
  const rate = 44100, frames = Math.round(seconds * rate);
  const data = Buffer.alloc(44 + 2 * frames);
  data.write("RIFF", 0); data.writeUInt32LE(36 + 2 * frames, 4); data.write("WAVEfmt ", 8);
  data.writeUInt32LE(16, 16); data.writeUInt16LE(1, 20); data.writeUInt16LE(1, 22); data.writeUInt32LE(rate, 24);
  data.writeUInt32LE(2 * rate, 28); data.writeUInt16LE(2, 32); data.writeUInt16LE(16, 34);
  data.write("data", 36); data.writeUInt32LE(2 * frames, 40);
  for (let i = 0; i < frames; i++) {
    const t = i / rate;
    const value = 0.4 * Math.sin(2 * Math.PI * 220 * t) + 0.4 * Math.sin(2 * Math.PI * 55 * t) * Math.exp(-(t % 0.5) / 0.1);
    data.writeInt16LE(Math.round(32767 * Math.max(-1, Math.min(1, value))), 44 + 2 * i);
  }
  writeFileSync(path, data);
}

const lastShowEnded = (page) => page.waitForFunction(() => window.vorthanePage.lastShow && !window.vorthanePage.show, null, { timeout: 30000 });
const picturesShown = (page) => page.evaluate(() => window.vorthanePage.picturesShown);

before(async () => {
  assert.ok(dist && existsSync(join(dist, "index.html")), "VORTHANE_WEB_DIST names the built page (scripts/build-web)");
  assert.ok(program && existsSync(program), "VORTHANE_PROGRAM names the native player");
  const executablePath = onPath("chromium");
  assert.ok(executablePath, "chromium is on PATH");
  ({ child: server, origin } = await startServer());
  // Only as root does chromium need its sandbox off.
  const root = process.getuid && process.getuid() === 0;
  context = await chromium.launchPersistentContext(join(scratch, "profile"), {
    executablePath,
    headless: true,
    chromiumSandbox: !root,
    viewport: { width: 1000, height: 700 },
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync",
      // The microphone is chromium's own test source (a beep), granted without asking.
      "--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream"],
  });
});

after(async () => {
  if (context) await context.close();
  if (server) server.kill();
  rmSync(scratch, { recursive: true, force: true });
});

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
  const control = page.locator("#control");
  assert.deepEqual(await control.boundingBox(), { x: 50, y: 50, width: 288, height: 256 });
  assert.equal(await page.locator("#control-caption").textContent(), "Vorthane");

  // A drag by the caption moves the window; the module remembers the place.
  await page.mouse.move(120, 57);
  await page.mouse.down();
  await page.mouse.move(220, 107, { steps: 5 });
  await page.mouse.move(320, 157, { steps: 5 });
  await page.mouse.up();
  assert.deepEqual(await control.boundingBox(), { x: 250, y: 150, width: 288, height: 256 });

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
  assert.deepEqual(await control.boundingBox(), { x: 250, y: 150, width: 288, height: 256 }, "reopened where it was left");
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
  await page.setInputFiles("#pick-song", song);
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

// The core's errors reach the listener through the page's reporter, in the status area, and
// not the console: a snapshot the demo track is too short for, and a start the core refuses.
test("the status area shows the player's own reason when it fails", async () => {
  const page = await context.newPage();
  watchConsole(page);
  await page.goto(`${origin}/?selftest=snapshot&at=30.5`);
  await page.waitForFunction(() => document.title.startsWith("selftest"), null, { timeout: 60000 });
  assert.equal(await page.title(), "selftest failed (status 1)");
  const pastTheEnd = "--at 30.500 s is past the end of the demo track, or the module ended the show first";
  assert.equal(await page.locator("#status").textContent(), `The selftest failed: ${pastTheEnd}`);
  assert.ok(await page.locator("#status").isVisible(), "the bar is back to show the reason");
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
  assert.equal(await page.locator("#status").textContent(),
    "Cannot start the show: song 'gone.wav' has not been decoded by the page; drop a song or pick a file first");
  assert.equal(await page.evaluate(() => window.vorthanePage.show), null);
  await page.close();
});

test("no page logged a console error", () => {
  assert.deepEqual(consoleErrors, []);
});
