// Every frame the page draws reaches the screen: pictures presented a second, counted at each
// animation frame that put a new picture on the canvas, over 10 s, in four shows at once (the
// demo track on a desktop window and a phone-sized one, a song decoded whole and a streamed
// long song), two at a time, so the test takes 20 s, not 40.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { DESKTOP, PHONE, startServer, stopServer, launchContext, consoleWatcher, openReady, waitForPictures, writeSong,
  ffmpegSong, ffmpegLoop } from "./page_support.mjs";

const scratch = mkdtempSync(join(tmpdir(), "vorthane-frames-"));
let server, origin;
const watcher = consoleWatcher();

before(async () => {
  ({ child: server, origin } = await startServer());
});

after(async () => {
  await stopServer(server);
  rmSync(scratch, { recursive: true, force: true });
});

// Counts over `seconds` in the page itself, by its clock: animation frames, and those that
// presented a new picture.
function countPresented(page, seconds) {
  return page.evaluate((seconds) => new Promise((resolve) => {
    const state = window.vorthanePage;
    const from = { presented: state.presented, frames: state.animationFrames, drawn: state.vorthane._vorthaneFramesDrawn(), at: performance.now() };
    setTimeout(() => {
      const elapsed = (performance.now() - from.at) / 1000;
      resolve({
        presented: (state.presented - from.presented) / elapsed,
        animationFrames: (state.animationFrames - from.frames) / elapsed,
        drawn: (state.vorthane._vorthaneFramesDrawn() - from.drawn) / elapsed,
        playing: !!state.show,
      });
    }, seconds * 1000);
  }), seconds);
}

test("each show presents at least 59 new pictures a second over 10 s, on a desktop and a phone", async () => {
  const decoded = join(scratch, "decoded.wav");
  writeSong(decoded, 30);
  const minute = join(scratch, "minute.ogg"), streamed = join(scratch, "streamed.ogg");
  ffmpegSong(minute, 60, ["-c:a", "libvorbis", "-q:a", "0"]);
  ffmpegLoop(minute, 7, streamed);

  // Two shows at a time, each in a browser of its own: pages sharing one headless chromium are
  // at times given only some of the animation frames, whatever they draw.
  const rounds = [
    [{ name: "the demo track, desktop", viewport: DESKTOP, start: (page) => page.click("#play-demo") },
      { name: "a streamed song, phone", viewport: PHONE, start: (page) => page.setInputFiles("#song-file", streamed) }],
    [{ name: "a song decoded whole, desktop", viewport: DESKTOP, start: (page) => page.setInputFiles("#song-file", decoded) },
      { name: "the demo track, phone", viewport: PHONE, start: (page) => page.click("#play-demo") }],
  ];
  for (const shows of rounds) {
    for (const show of shows) {
      show.context = await launchContext(join(scratch, `profile-${show.name}`), show.viewport);
      show.page = watcher.watch(await openReady(show.context, origin));
      await show.page.mouse.click(5, show.viewport.height - 5);   // the press that lets sound start
      await show.start(show.page);
    }
    for (const show of shows) await waitForPictures(show.page, 60);
    const counts = await Promise.all(shows.map((show) => countPresented(show.page, 10)));
    for (const [i, show] of shows.entries()) {
      const count = counts[i];
      console.log(`${show.name}: ${count.presented.toFixed(1)} pictures presented/s, ${count.drawn.toFixed(1)} frames drawn/s, ` +
        `${count.animationFrames.toFixed(1)} animation frames/s`);
      assert.ok(count.playing, `${show.name} played for the 10 s`);
      assert.ok(count.presented >= 59, `${show.name}: ${count.presented.toFixed(1)} pictures presented a second`);
      assert.ok(count.drawn - count.presented < 1, `${show.name}: frames drawn and never shown (${count.drawn.toFixed(1)} drawn/s)`);
    }
    for (const show of shows) await show.context.close();
  }
  assert.deepEqual(watcher.errors, []);
});
