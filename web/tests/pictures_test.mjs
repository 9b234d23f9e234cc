// The listener's pictures on the page, in a real browser (Debian's chromium, headless, against a
// local static server, both started here): a picture dropped on the page reaches the sphere, with
// Shift the sky; a picked song's own cover art (made here with ffmpeg, each tag kind) reaches the
// sphere when "Cover on the sphere" is ticked; a song without one leaves the module's own.
// The pictures are measured in the board's picture of a snapshot the page's host draws.
//   VORTHANE_WEB_DIST  the built page (build-web/dist)
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { dist, DESKTOP, startPage, stopPage } from "./page_support.mjs";

const scratch = mkdtempSync(join(tmpdir(), "vorthane-pictures-"));
let server, context, origin;

const ffmpeg = (...args) => execFileSync("ffmpeg", ["-v", "error", "-y", ...args]);

// The mean colour of the sphere's middle and of the sky above it in the page host's snapshot of
// the demo track at 1 s (the sphere sits in the middle then). The module's state goes on from
// one show of a page to the next, so pictures are told by their colours, not against a frame.
const snapshotColours = (page) => page.evaluate(() => {
  const v = window.vorthanePage.vorthane;
  if (v._vorthaneSnapshot(1) !== 0) return null;
  const pixels = v.HEAPU8.subarray(v._vorthanePicture(), v._vorthanePicture() + 640 * 480 * 4);
  const mean = (x0, y0, w, h) => {
    const sum = [0, 0, 0];
    for (let y = y0; y < y0 + h; y++)
      for (let x = x0; x < x0 + w; x++) for (let c = 0; c < 3; c++) sum[c] += pixels[4 * (y * 640 + x) + c];
    return sum.map((s) => s / (w * h));
  };
  return { sphere: mean(290, 210, 60, 60), sky: mean(20, 20, 120, 60) };
});

const distance = (a, b) => Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);

async function openPage() {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.goto(origin + "/");
  await page.waitForFunction(() => document.getElementById("status").textContent.startsWith("Ready"));
  return { page, errors };
}

// Drops `path` (read here) on the page's stage, with Shift held when `shift`.
async function drop(page, path, type, shift) {
  const bytes = [...execFileSync("cat", [path])];
  const name = path.split("/").pop();
  await page.evaluate(({ bytes, name, type, shift }) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(bytes)], name, { type }));
    document.getElementById("stage").dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, shiftKey: shift, bubbles: true, cancelable: true }));
  }, { bytes, name, type, shift });
  await page.evaluate(() => window.vorthanePictures.ready());
}

// Picks a song: its cover is taken, and the show it starts (or the browser's refusal to decode
// it: Debian's chromium has no AAC) is let go before the snapshot is drawn.
async function pick(page, path, name) {
  await page.setInputFiles("#song-file", path);
  await page.waitForFunction((name) => {
    const status = document.getElementById("status").textContent;
    return status.startsWith(`Playing ${name}`) || status.startsWith(`${name} is not audio`);
  }, name, { timeout: 20000 }).catch(async (error) => {
    throw new Error(`${name}: ${await page.locator("#status").textContent()} (${error.message})`);
  });
  await page.evaluate(() => window.vorthanePictures.ready());
  if (await page.evaluate(() => window.vorthanePage.show !== null)) await page.click("#stop");
}

before(async () => {
  assert.ok(dist && existsSync(join(dist, "pictures.js")), "VORTHANE_WEB_DIST names the built page (scripts/build-web)");
  ({ server, origin, context } = await startPage(scratch, DESKTOP, ["--autoplay-policy=no-user-gesture-required"]));
});

after(() => stopPage({ server, context }, scratch));

test("a dropped picture reaches the sphere, with Shift the sky, and is not played as a song", async () => {
  const { page, errors } = await openPage();
  const green = join(scratch, "green.webp"), orange = join(scratch, "orange.jpg");
  ffmpeg("-f", "lavfi", "-i", "color=c=0x20C020:s=300x200", "-frames:v", "1", green);
  ffmpeg("-f", "lavfi", "-i", "color=c=0xF09000:s=64x64", "-frames:v", "1", orange);

  await drop(page, green, "image/webp", false);
  assert.equal(await page.evaluate(() => window.vorthanePage.show), null, "a picture is not a song");
  let shown = await snapshotColours(page);
  assert.ok(distance(shown.sphere, [0x20, 0xc0, 0x20]) < 40, `the sphere is ${shown.sphere}`);
  assert.ok(distance(shown.sky, [0x20, 0xc0, 0x20]) > 100, `the sky keeps its own (${shown.sky})`);

  await drop(page, orange, "image/jpeg", true);
  shown = await snapshotColours(page);
  assert.ok(distance(shown.sky, [0xf0, 0x90, 0x00]) < 40, `the sky is ${shown.sky}`);
  assert.ok(distance(shown.sphere, [0x20, 0xc0, 0x20]) < 40, "the sphere keeps the first picture");

  // Not a picture: the status says so, and the places keep what they had.
  const junk = join(scratch, "junk.png");
  execFileSync("sh", ["-c", `printf 'not a picture' > '${junk}'`]);
  await drop(page, junk, "image/png", false);
  assert.match(await page.locator("#status").textContent(), /not a picture this browser can read/);
  shown = await snapshotColours(page);
  assert.ok(distance(shown.sphere, [0x20, 0xc0, 0x20]) < 40);
  assert.deepEqual(errors, []);
  await page.close();
});

test("a picked song's own cover reaches the sphere, for each tag kind", async () => {
  const art = join(scratch, "art.png");
  ffmpeg("-f", "lavfi", "-i", "color=c=0xE01818:s=120x120", "-frames:v", "1", art);
  const sound = ["-f", "lavfi", "-i", "sine=f=330:d=1.5"];
  const png = execFileSync("cat", [art]);
  // A FLAC picture block for the Ogg files' comment.
  const head = Buffer.alloc(4 * 8 + 9);
  let at = 0;
  for (const value of [3, 9]) { head.writeUInt32BE(value, at); at += 4; }
  head.write("image/png", at); at += 9;
  for (const value of [0, 120, 120, 24, 0, png.length]) { head.writeUInt32BE(value, at); at += 4; }
  const picture = Buffer.concat([head.subarray(0, at), png]).toString("base64");
  const songs = {
    "pic.flac": [...sound, "-i", art, "-map", "0", "-map", "1", "-c:a", "flac", "-c:v", "png", "-disposition:v", "attached_pic"],
    "comment.ogg": [...sound, "-c:a", "libvorbis", "-metadata", `METADATA_BLOCK_PICTURE=${picture}`],
    "comment.opus": [...sound, "-c:a", "libopus", "-metadata", `METADATA_BLOCK_PICTURE=${picture}`],
    "id3.mp3": [...sound, "-i", art, "-map", "0", "-map", "1", "-c:a", "libmp3lame", "-c:v", "png", "-disposition:v", "attached_pic"],
    "covr.m4a": [...sound, "-i", art, "-map", "0", "-map", "1", "-c:a", "aac", "-c:v", "png", "-disposition:v", "attached_pic"],
  };
  const { page, errors } = await openPage();
  await page.check("#use-cover");
  for (const [name, args] of Object.entries(songs)) {
    const path = join(scratch, name);
    ffmpeg(...args, path);
    await pick(page, path, name);
    assert.equal(await page.evaluate(() => window.vorthanePictures.names[0]), `the cover of ${name}`, name);
    const shown = await snapshotColours(page);
    assert.ok(distance(shown.sphere, [0xe0, 0x18, 0x18]) < 40, `${name}: the sphere is ${shown.sphere}`);
    assert.ok(distance(shown.sky, [0xe0, 0x18, 0x18]) > 100, `${name}: the sky keeps its own (${shown.sky})`);
  }
  // A song with no cover: the sphere's own again, and the status says why.
  const plain = join(scratch, "plain.wav");
  ffmpeg(...sound, plain);
  await pick(page, plain, "plain.wav");
  assert.equal(await page.evaluate(() => window.vorthanePictures.names[0]), "");
  const shown = await snapshotColours(page);
  assert.ok(distance(shown.sphere, [0xe0, 0x18, 0x18]) > 100, `the sphere is its own again (${shown.sphere})`);
  assert.deepEqual(errors, []);
  await page.close();
});
