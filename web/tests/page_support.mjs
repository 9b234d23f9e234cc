// What the page's browser tests share: the built page served by python3's static server on the
// loopback address, Debian's chromium driven headless by playwright-core (never a downloaded
// browser), songs written by the test or by FFmpeg, and the page's own waits.
//   VORTHANE_WEB_DIST  the built page (build-web/dist)
//   VORTHANE_PROGRAM   the native player
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { existsSync, rmSync, writeFileSync } from "node:fs";
import { join, delimiter } from "node:path";
import { chromium } from "playwright-core";

export const dist = process.env.VORTHANE_WEB_DIST;
export const program = process.env.VORTHANE_PROGRAM;
export const DESKTOP = { width: 1000, height: 700 };
export const PHONE = { width: 390, height: 844 };

function onPath(name) {
  for (const dir of (process.env.PATH || "").split(delimiter)) if (existsSync(join(dir, name))) return join(dir, name);
  return null;
}

// python3's static server on a free port of the loopback address; its first line names the port.
export function startServer(folder = dist) {
  assert.ok(folder && existsSync(join(folder, "index.html")), "VORTHANE_WEB_DIST names the built page (scripts/build-web)");
  return new Promise((resolve, reject) => {
    const child = spawn("python3", ["-u", "-m", "http.server", "0", "--bind", "127.0.0.1"], { cwd: folder, stdio: ["ignore", "pipe", "pipe"] });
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

export function stopServer(server) {
  return new Promise((resolve) => {
    if (!server || server.exitCode !== null || server.signalCode !== null) return resolve();
    server.once("exit", resolve);
    server.kill();
  });
}

function launchOptions(viewport, extraArgs = []) {
  const executablePath = onPath("chromium");
  assert.ok(executablePath, "chromium is on PATH");
  // Only as root does chromium need its sandbox off.
  const root = process.getuid && process.getuid() === 0;
  return {
    executablePath,
    headless: true,
    chromiumSandbox: !root,
    viewport,
    acceptDownloads: true,
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync",
      // The microphone is chromium's own test source (a beep), granted without asking.
      "--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream", ...extraArgs],
  };
}

// A browser with a profile of its own in `profile`: one origin's service worker and storage;
// `extraArgs` are chromium's switches on top of the usual ones.
export function launchContext(profile, viewport = DESKTOP, extraArgs = []) {
  return chromium.launchPersistentContext(profile, launchOptions(viewport, extraArgs));
}

// What most test files start before their tests: the static server and one browser whose
// profile is in `scratch`. stopPage ends both and removes `scratch`.
export async function startPage(scratch, viewport = DESKTOP, extraArgs = []) {
  const { child: server, origin } = await startServer();
  const context = await launchContext(join(scratch, "profile"), viewport, extraArgs);
  return { server, origin, context };
}

export async function stopPage({ server, context }, scratch) {
  if (context) await context.close();
  await stopServer(server);
  rmSync(scratch, { recursive: true, force: true });
}

// A browser without a profile, whose processes its CDP session can list.
export function launchBrowser() {
  const options = launchOptions(undefined);
  delete options.viewport;
  delete options.acceptDownloads;
  return chromium.launch(options);
}

// Console errors and uncaught exceptions of every page watched, for one test to see none.
export function consoleWatcher() {
  const errors = [];
  return {
    errors,
    watch(page) {
      page.on("console", (message) => {
        if (message.type() === "error") errors.push(`${page.url()}: ${message.text()}`);
      });
      page.on("pageerror", (error) => errors.push(`${page.url()}: ${error.message}`));
      return page;
    },
  };
}

export async function openReady(context, origin, viewport) {
  const page = await context.newPage();
  if (viewport) await page.setViewportSize(viewport);
  await page.goto(origin + "/");
  await page.waitForFunction(() => document.getElementById("status").textContent.startsWith("Ready"));
  return page;
}

export const lastShowEnded = (page, timeout = 30000) =>
  page.waitForFunction(() => window.vorthanePage.lastShow && !window.vorthanePage.show, null, { timeout });
export const picturesShown = (page) => page.evaluate(() => window.vorthanePage.picturesShown);
export const waitForPictures = (page, more = 30, timeout = 30000) =>
  page.evaluate(() => window.vorthanePage.picturesShown).then((count) =>
    page.waitForFunction((target) => window.vorthanePage.picturesShown >= target, count + more, { timeout }));
export const messages = (page) => page.locator("#messages .message span").allTextContents();

// A mono 16-bit WAV: a 220 Hz tone with a 55 Hz pulse under it.
export function writeSong(path, seconds) {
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

// A stereo song of `seconds` through FFmpeg: a pulsing bass and a tone, in `codec`.
export function ffmpegSong(path, seconds, codecArgs) {
  execFileSync("ffmpeg", ["-loglevel", "error", "-y", "-f", "lavfi", "-i",
    `aevalsrc=0.5*sin(2*PI*55*t)*exp(-mod(t\\,0.5)*8)|0.3*sin(2*PI*440*t):s=44100:d=${seconds}`, ...codecArgs, path]);
}

// `count` copies of a song one after another, its packets copied, not encoded again.
export function ffmpegLoop(source, count, path) {
  execFileSync("ffmpeg", ["-loglevel", "error", "-y", "-stream_loop", String(count - 1), "-i", source, "-c", "copy", path]);
}

export function ffprobeJson(path, args) {
  return JSON.parse(execFileSync("ffprobe", ["-v", "error", "-of", "json", ...args, path], { maxBuffer: 1 << 26 }).toString());
}
