// Songs of every length: a short one decoded whole, drawn exactly as the native player draws it;
// an hour streamed in bounded memory, let go after Stop; three hours played. The songs are made
// here with FFmpeg (an hour is one minute encoded and its packets copied sixty times). The
// memory is the resident size of chromium's renderer processes (the page's and any other),
// read from /proc while the page plays.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { program, startServer, stopServer, launchBrowser, consoleWatcher, lastShowEnded, waitForPictures, messages, writeSong,
  ffmpegSong, ffmpegLoop } from "./page_support.mjs";

const scratch = mkdtempSync(join(tmpdir(), "vorthane-long-"));
const MEMORY_MOST = 400 * 1024 * 1024;
let server, browser, origin, cdp;
const watcher = consoleWatcher();

before(async () => {
  ({ child: server, origin } = await startServer());
  browser = await launchBrowser();
  cdp = await browser.newBrowserCDPSession();
  ffmpegSong(join(scratch, "minute.ogg"), 60, ["-c:a", "libvorbis", "-q:a", "0"]);
});

after(async () => {
  if (browser) await browser.close();
  await stopServer(server);
  rmSync(scratch, { recursive: true, force: true });
});

// The largest resident size among the browser's renderer processes, in bytes.
async function rendererBytes() {
  const { processInfo } = await cdp.send("SystemInfo.getProcessInfo");
  let most = 0;
  for (const process of processInfo.filter((info) => info.type === "renderer")) {
    try {
      const resident = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${process.id}/status`, "utf8"));
      if (resident) most = Math.max(most, Number(resident[1]) * 1024);
    } catch {
      // the process has gone
    }
  }
  return most;
}

// Samples the renderers' size every 200 ms while `during` runs; returns the peak.
async function peakWhile(during) {
  let peak = await rendererBytes(), going = true;
  const sampling = (async () => {
    while (going) {
      peak = Math.max(peak, await rendererBytes());
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
  })();
  try {
    await during();
  } finally {
    going = false;
    await sampling;
  }
  return peak;
}

const megabytes = (bytes) => `${(bytes / 1048576).toFixed(0)} MB`;

async function readyPage() {
  const page = watcher.watch(await browser.newPage({ viewport: { width: 1000, height: 700 } }));
  await page.goto(origin + "/");
  await page.waitForFunction(() => document.getElementById("status").textContent.startsWith("Ready"));
  await page.mouse.click(5, 695);   // the press that lets sound start
  return page;
}

test("an hour-long song plays in less than 400 MB and is let go after Stop", async () => {
  const song = join(scratch, "hour.ogg");
  ffmpegLoop(join(scratch, "minute.ogg"), 60, song);
  const page = await readyPage();
  const before = await rendererBytes();
  const peak = await peakWhile(async () => {
    await page.setInputFiles("#song-file", song);
    await page.waitForFunction(() => window.vorthanePage.show, null, { timeout: 30000 });
    await waitForPictures(page, 300);
  });
  const playing = await page.evaluate(() => {
    const show = window.vorthanePage.show;
    return { streamed: show.streamed && { channels: show.streamed.channels, length: show.streamed.lengthEstimate },
      status: document.getElementById("status").textContent };
  });
  assert.ok(playing.streamed, "an hour is streamed");
  assert.equal(playing.streamed.channels, 2);
  assert.ok(Math.abs(playing.streamed.length / 44100 - 3600) < 2, `its length from the file: ${playing.streamed.length} samples`);
  assert.equal(playing.status, "Playing hour.ogg");
  await page.click("#stop");
  await lastShowEnded(page);
  const session = await page.context().newCDPSession(page);
  await session.send("HeapProfiler.collectGarbage");
  await page.waitForTimeout(1000);
  const stopped = await rendererBytes();
  console.log(`an hour's song: the renderer at ${megabytes(before)} before, at most ${megabytes(peak)} playing, ${megabytes(stopped)} after Stop`);
  assert.ok(peak <= MEMORY_MOST, `at most ${megabytes(peak)} while playing`);
  assert.ok(stopped <= before + 64 * 1048576, `${megabytes(stopped)} after Stop, ${megabytes(before)} before`);
  assert.equal(await page.evaluate(() => window.vorthanePage.vorthane.pageSong), null, "the song is let go");
  await page.close();
});

test("a three-hour song plays", async () => {
  const song = join(scratch, "three hours.ogg");
  ffmpegLoop(join(scratch, "minute.ogg"), 180, song);
  const page = await readyPage();
  const peak = await peakWhile(async () => {
    await page.setInputFiles("#song-file", song);
    await page.waitForFunction(() => window.vorthanePage.show, null, { timeout: 30000 });
    await waitForPictures(page, 120);
  });
  assert.deepEqual(await messages(page), []);
  assert.equal(await page.locator("#status").textContent(), "Playing three hours.ogg");
  console.log(`three hours' song: the renderer at most ${megabytes(peak)} playing`);
  assert.ok(peak <= MEMORY_MOST, `at most ${megabytes(peak)} while playing`);
  await page.click("#stop");
  await lastShowEnded(page);
  assert.equal(await page.evaluate(() => window.vorthanePage.lastShow.ended), "user-stop");
  await page.close();
});

// RGB24 pixels of a PNG through ffmpeg.
function pngPixels(path) {
  return execFileSync("ffmpeg", ["-loglevel", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], { maxBuffer: 1 << 24 });
}

test("a short song, decoded whole, ends on the native player's picture of its last frame", async () => {
  const song = join(scratch, "short.wav");
  writeSong(song, 2);
  const page = await readyPage();
  await page.setInputFiles("#song-file", song);
  await lastShowEnded(page);
  const show = await page.evaluate(() => window.vorthanePage.lastShow);
  assert.equal(show.ended, "song-end");
  assert.equal(show.framesDrawn, 120);
  const shown = Buffer.from(await page.evaluate(() =>
    Array.from(document.getElementById("picture").getContext("2d").getImageData(0, 0, 640, 480).data)));
  const native = join(scratch, "last.png");
  execFileSync(program, ["snapshot", song, "--at", String(119 / 60 + 0.001), "-o", native, "--quiet", "-y"]);
  const theirs = pngPixels(native);
  let differing = 0;
  for (let i = 0; i < 640 * 480; i++) {
    if (shown[4 * i] !== theirs[3 * i] || shown[4 * i + 1] !== theirs[3 * i + 1] || shown[4 * i + 2] !== theirs[3 * i + 2]) differing++;
  }
  assert.equal(differing, 0, `${differing} of ${640 * 480} pixels differ from the native snapshot of frame 119`);
  await page.close();
});

test("no page logged a console error", () => {
  assert.deepEqual(watcher.errors, []);
});
