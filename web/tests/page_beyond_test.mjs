// What the page does beyond playing: a show recorded to a WebM file with its sound, checked by
// ffprobe; the page installable and working offline once loaded (its server stopped here);
// ?bare, the picture alone for streaming software, started without a press.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { DESKTOP, PHONE, startServer, stopServer, launchContext, startPage, stopPage, consoleWatcher, openReady, lastShowEnded, waitForPictures,
  ffprobeJson } from "./page_support.mjs";

const scratch = mkdtempSync(join(tmpdir(), "vorthane-beyond-"));
const watcher = consoleWatcher();
let server, origin, context;

before(async () => {
  ({ server, origin, context } = await startPage(scratch));
});

after(() => stopPage({ server, context }, scratch));

test("Record saves 5 s of the show as a WebM file with its picture and its sound, named after it", async () => {
  const page = watcher.watch(await openReady(context, origin, DESKTOP));
  await page.mouse.click(5, 695);
  await page.click("#play-demo");
  await waitForPictures(page, 30);
  await page.click("#record");
  assert.equal(await page.locator("#record").getAttribute("aria-pressed"), "true");
  await page.waitForTimeout(5000);
  const download = page.waitForEvent("download", { timeout: 20000 });
  await page.click("#record");
  const saved = await download;
  assert.equal(saved.suggestedFilename(), "the demo track.webm");
  const file = join(scratch, "recorded.webm");
  await saved.saveAs(file);

  const probed = ffprobeJson(file, ["-show_format", "-show_streams"]);
  const video = probed.streams.find((stream) => stream.codec_type === "video");
  const sound = probed.streams.find((stream) => stream.codec_type === "audio");
  assert.ok(video && sound, `a picture and a sound (${probed.streams.map((stream) => stream.codec_name).join(", ")})`);
  assert.deepEqual([video.width, video.height], [640, 480]);
  const length = Number(probed.format.duration);
  assert.ok(Math.abs(length - 5) < 0.5, `the file says it lasts ${length} s`);
  // Each stream's last packet, as a player that reads to the end finds it.
  const packets = ffprobeJson(file, ["-show_entries", "packet=stream_index,pts_time"]).packets;
  for (const stream of [video, sound]) {
    const times = packets.filter((packet) => packet.stream_index === stream.index).map((packet) => Number(packet.pts_time));
    const last = Math.max(...times);
    assert.ok(Math.abs(last - 5) < 0.5, `the ${stream.codec_type} runs to ${last} s`);
    if (stream === video) assert.ok(times.length > 5 * 50, `${times.length} pictures in 5 s`);
  }
  assert.ok(await page.evaluate(() => !!window.vorthanePage.show), "the show goes on after the recording");
  await page.click("#stop");
  await lastShowEnded(page);
  await page.close();
});

test("the page installs, and with its server gone reloads and plays", async () => {
  // A server of its own, to stop; and a browser of its own, whose copy of the page is tested.
  const own = await startServer();
  const offline = await launchContext(join(scratch, "offline-profile"), PHONE);
  try {
    const page = watcher.watch(await openReady(offline, own.origin));
    await page.waitForFunction(() => navigator.serviceWorker.controller, null, { timeout: 15000 });
    const session = await offline.newCDPSession(page);
    const { installabilityErrors } = await session.send("Page.getInstallabilityErrors");
    assert.deepEqual(installabilityErrors, []);
    const { errors } = await session.send("Page.getAppManifest");
    assert.deepEqual(errors, []);

    await stopServer(own.child);
    await page.reload();
    await page.waitForFunction(() => document.getElementById("status").textContent.startsWith("Ready"), null, { timeout: 15000 });
    await page.mouse.click(5, 839);
    await page.click("#play-demo");
    await waitForPictures(page, 60);
    await page.click("#stop");
    await lastShowEnded(page);
    await page.close();
  } finally {
    await offline.close();
    await stopServer(own.child);
  }
});

test("?bare shows only the picture, scaled to the window, and starts on the sound input without a press", async () => {
  const page = watcher.watch(await context.newPage());
  await page.setViewportSize({ width: 1280, height: 720 });
  await page.goto(`${origin}/?bare`);
  await page.waitForFunction(() => window.vorthanePage.picturesShown > 30, null, { timeout: 20000 });
  const show = await page.evaluate(() => window.vorthanePage.show);
  assert.equal(show.name, "captured sound");
  for (const hidden of ["#play-demo", "#status", "#control", "#drop-hint"]) assert.ok(await page.locator(hidden).isHidden(), `${hidden} is hidden`);
  // The canvas fills the window; its 4:3 picture is drawn contained, 960x720 in the middle.
  assert.deepEqual(await page.locator("#picture").boundingBox(), { x: 0, y: 0, width: 1280, height: 720 });
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById("picture")).objectFit), "contain");

  // The demo track without captured sound: chromium lets it start without a press only at
  // times; when it does not, the picture says to click, and a click starts it.
  await page.goto(`${origin}/?bare=demo`);
  await page.waitForFunction(() => window.vorthanePage.picturesShown > 30 || document.body.classList.contains("waiting-for-press"),
    null, { timeout: 20000 });
  if (await page.evaluate(() => document.body.classList.contains("waiting-for-press"))) {
    assert.equal(await page.locator("#press-hint").textContent(), "Click to start the sound");
    assert.ok(await page.locator("#press-hint").isVisible());
    await page.mouse.click(640, 360);
    await page.waitForFunction(() => window.vorthanePage.picturesShown > 30, null, { timeout: 20000 });
  }
  assert.equal(await page.evaluate(() => window.vorthanePage.show.name), "the demo track");
  await page.close();
});

test("no page logged a console error", () => {
  assert.deepEqual(watcher.errors, []);
});
