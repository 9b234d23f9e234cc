// The page's side of the host: sound through WebAudio (a dropped or picked song, the demo track,
// a microphone or a tab), the sound's clock deciding which frame is due, the board's picture on
// the canvas, and the module's control window as a small window of the page.
"use strict";

const WORK_RATE = 44100;
const SOUND = { song: 0, demo: 1, capture: 2 };
const CONTROL_EVENT = { created: 1, moved: 2, destroyed: 3 };
const REPORT_KINDS = ["error", "warning", "note"];   // the core's HostReportKind
const DRAW_BUDGET_MS = 25;   // drawing time an animation frame may take when catching up

const page = {
  vorthane: null,      // the WebAssembly host
  context: null,       // the AudioContext, at the working rate
  demoBuffer: null,
  show: null,          // the show running, or null
  lastShow: null,      // what the last show did: for the status line and the tests
  controlRect: null,   // the control window's outer rectangle when last seen
  picturesShown: 0,
  reports: [],         // every line the core reported: { kind, line }
};
window.vorthanePage = page;

const $ = (id) => document.getElementById(id);
const canvas = $("picture");
const picture = canvas.getContext("2d", { alpha: false });
const pictureData = picture.createImageData(640, 480);

function setStatus(text) {
  $("status").textContent = text;
}

// The core's lines, as its reporter hands them over: errors and warnings are the listener's to
// see, in the status area (a warning stays beside a show's status); notes go to the console.
function takeReport(kind, line) {
  const report = { kind: REPORT_KINDS[kind] || "error", line };
  page.reports.push(report);
  if (report.kind === "note") {
    console.info(line);
    return;
  }
  if (report.kind === "warning" && page.show) page.show.warning = line;
  setStatus(report.kind === "warning" ? `Warning: ${line}` : line);
}

// Why a call failed: the first error the core reported since `count` lines (the later ones
// follow from it), or the bare status when it gave none.
function reasonSince(count, status) {
  const error = page.reports.slice(count).find((report) => report.kind === "error");
  if (error) return error.line;
  return status === undefined ? "the player gave no reason" : `status ${status}, and the player gave no reason`;
}

function lastWarningSince(count) {
  const warnings = page.reports.slice(count).filter((report) => report.kind === "warning");
  return warnings.length ? warnings[warnings.length - 1].line : null;
}

function showPicture(pointer) {
  const v = page.vorthane;
  pictureData.data.set(v.HEAPU8.subarray(pointer, pointer + 640 * 480 * 4));
  picture.putImageData(pictureData, 0, 0);
  page.picturesShown++;
}

// --- the control window ---------------------------------------------------------------

// The stand-in tells of the control window's life; the element follows it.
function followControlWindow(event, left, top, right, bottom, title) {
  const element = $("control");
  if (event === CONTROL_EVENT.destroyed) {
    element.hidden = true;
    return;
  }
  page.controlRect = { left, top, right, bottom };
  element.style.left = left + "px";
  element.style.top = top + "px";
  element.style.width = right - left + "px";
  element.style.height = bottom - top + "px";
  // It does not take the keyboard when it appears: F and Escape stay the page's until the
  // listener clicks or tabs into it.
  if (event === CONTROL_EVENT.created) {
    $("control-caption").textContent = title;
    element.hidden = false;
  }
}

// Win32's virtual-key codes for the keys a listener may press.
function virtualKeyOf(event) {
  const code = event.code;
  if (/^Key[A-Z]$/.test(code)) return code.charCodeAt(3);
  if (/^Digit[0-9]$/.test(code)) return code.charCodeAt(5);
  if (/^F([1-9]|1[0-2])$/.test(code)) return 0x6f + Number(code.slice(1));
  const keys = { Space: 0x20, Enter: 0x0d, Escape: 0x1b, Backspace: 0x08, Tab: 0x09, ArrowLeft: 0x25, ArrowUp: 0x26,
    ArrowRight: 0x27, ArrowDown: 0x28, ShiftLeft: 0x10, ShiftRight: 0x10, ControlLeft: 0x11, ControlRight: 0x11,
    AltLeft: 0x12, AltRight: 0x12 };
  return keys[code] || 0;
}

function wireControlWindow() {
  const element = $("control");
  const client = $("control-client");
  for (const type of ["keydown", "keyup"]) {
    element.addEventListener(type, (event) => {
      const key = virtualKeyOf(event);
      if (!key || event.repeat) return;
      event.preventDefault();
      event.stopPropagation();
      page.vorthane._vorthaneControlKey(type === "keydown" ? 1 : 0, key, event.altKey ? 1 : 0);
    });
  }
  client.addEventListener("mousedown", (event) => {
    if (event.button !== 0) return;
    client.focus({ preventScroll: true });
    page.vorthane._vorthaneControlClick(Math.round(event.offsetX), Math.round(event.offsetY));
  });
  $("control-close").addEventListener("click", (event) => {
    event.stopPropagation();
    page.vorthane._vorthaneControlClose();
  });
  $("control-close").addEventListener("pointerdown", (event) => event.stopPropagation());
  // A drag by the caption moves the window as the desktop would: the module hears WM_MOVE and
  // remembers the place for its next start.
  const title = $("control-title");
  title.addEventListener("pointerdown", (event) => {
    if (event.button !== 0 || !page.controlRect) return;
    title.setPointerCapture(event.pointerId);
    const grab = { x: event.clientX - page.controlRect.left, y: event.clientY - page.controlRect.top };
    const move = (moved) => page.vorthane._vorthaneControlMove(Math.round(moved.clientX - grab.x), Math.round(moved.clientY - grab.y));
    const end = () => {
      title.removeEventListener("pointermove", move);
      title.removeEventListener("pointerup", end);
      title.removeEventListener("pointercancel", end);
    };
    title.addEventListener("pointermove", move);
    title.addEventListener("pointerup", end);
    title.addEventListener("pointercancel", end);
  });
}

// --- sound ------------------------------------------------------------------------------

function audioContext() {
  if (!page.context) page.context = new AudioContext({ sampleRate: WORK_RATE });
  return page.context;
}

// Browsers let sound start only after the listener has pressed something on the page. The
// first press anywhere starts the context; a song dropped before any press waits for one.
function unlockSoundOnFirstPress() {
  const unlock = () => {
    audioContext().resume();
    document.removeEventListener("pointerdown", unlock, true);
    document.removeEventListener("keydown", unlock, true);
  };
  document.addEventListener("pointerdown", unlock, true);
  document.addEventListener("keydown", unlock, true);
}

async function soundAllowed() {
  const context = audioContext();
  const resumed = context.resume();
  await Promise.race([resumed, new Promise((resolve) => setTimeout(resolve, 200))]);
  if (context.state === "running") return;
  setStatus("Click anywhere on the page to start the sound");
  await new Promise((resolve) => {
    const press = () => {
      document.removeEventListener("pointerdown", press, true);
      document.removeEventListener("keydown", press, true);
      context.resume().then(resolve, resolve);
    };
    document.addEventListener("pointerdown", press, true);
    document.addEventListener("keydown", press, true);
  });
}

function demoBuffer() {
  if (page.demoBuffer) return page.demoBuffer;
  const v = page.vorthane;
  const framesAt = v._malloc(4);
  const samples = v._vorthaneDemoSound(framesAt);
  const frames = v.HEAP32[framesAt >> 2];
  v._free(framesAt);
  const buffer = audioContext().createBuffer(2, frames, WORK_RATE);
  const interleaved = v.HEAPF32.subarray(samples >> 2, (samples >> 2) + 2 * frames);
  for (let channel = 0; channel < 2; channel++) {
    const out = buffer.getChannelData(channel);
    for (let i = 0; i < frames; i++) out[i] = interleaved[2 * i + channel];
  }
  v._free(samples);
  page.demoBuffer = buffer;
  return buffer;
}

// The time of the sound the listener hears now, in seconds of the song: what the context has
// rendered less what still lies between it and the speaker.
function heardSeconds(show) {
  const context = page.context;
  const latency = context.outputLatency || context.baseLatency || 0;
  return context.currentTime - latency - show.startedAt;
}

// Captured sound on the audio thread: each block's first two channels go to the page as they
// arrive (a mono input is its own second channel); nothing is played. Kept here as text so the
// page needs nothing more from its server once loaded.
const CAPTURE_WORKLET = `
class VorthaneCapture extends AudioWorkletProcessor {
  process(inputs) {
    const input = inputs[0];
    if (input && input.length > 0)
      this.port.postMessage([input[0].slice(), (input.length > 1 ? input[1] : input[0]).slice()]);
    return true;
  }
}
registerProcessor("vorthane-capture", VorthaneCapture);
`;

async function startCapture(show, stream) {
  const context = audioContext();
  if (!page.workletLoaded) {
    const url = URL.createObjectURL(new Blob([CAPTURE_WORKLET], { type: "text/javascript" }));
    await context.audioWorklet.addModule(url);
    URL.revokeObjectURL(url);
    page.workletLoaded = true;
  }
  const input = context.createMediaStreamSource(stream);
  const worklet = new AudioWorkletNode(context, "vorthane-capture", { numberOfOutputs: 0 });
  const v = page.vorthane;
  const block = v._vorthaneCaptureBlock() >> 2;
  worklet.port.onmessage = (message) => {
    if (page.show !== show) return;
    const [left, right] = message.data;
    const samples = v.HEAPF32.subarray(block, block + 2 * left.length);
    for (let i = 0; i < left.length; i++) {
      samples[2 * i] = left[i];
      samples[2 * i + 1] = right[i];
    }
    v._vorthaneCaptureAppend(left.length);
  };
  input.connect(worklet);
  show.nodes.push(input, worklet);
  show.stream = stream;
}

// --- the show ---------------------------------------------------------------------------

function withCString(text, use) {
  const v = page.vorthane;
  const size = v.lengthBytesUTF8(text) + 1;
  const pointer = v._malloc(size);
  v.stringToUTF8(text, pointer, size);
  try {
    return use(pointer);
  } finally {
    v._free(pointer);
  }
}

// Starts a show: `sound` is SOUND.song (page.song holds the decoded song), SOUND.demo, or
// SOUND.capture with its MediaStream.
async function startShow(sound, stream) {
  if (page.show) endShow();
  const v = page.vorthane;
  const context = audioContext();
  await soundAllowed();
  const name = sound === SOUND.song ? v.pageSong.name : sound === SOUND.demo ? "the demo track" : "captured sound";
  if (window.vorthanePictures) await window.vorthanePictures.ready();   // pictures.js: the listener's pictures first
  const reported = page.reports.length;
  const status = withCString(name, (pointer) => v._vorthaneStart(sound, pointer));
  if (status !== 0) {
    if (stream) stream.getTracks().forEach((track) => track.stop());
    setStatus(`Cannot start the show: ${reasonSince(reported, status)}`);
    return false;
  }
  const show = { sound, name, nodes: [], stream: null, startedAt: 0, shownAt: [], reported,
    warning: lastWarningSince(reported) };
  page.show = show;
  if (sound === SOUND.capture) {
    try {
      await startCapture(show, stream);
    } catch (error) {
      show.stream = stream;
      endShow("failed");
      setStatus(`Cannot take the captured sound (${error.message || error})`);
      return false;
    }
  } else {
    const player = context.createBufferSource();
    player.buffer = sound === SOUND.song ? v.pageSong.buffer : demoBuffer();
    player.connect(context.destination);
    show.startedAt = context.currentTime + 0.05;
    player.start(show.startedAt);
    show.nodes.push(player);
  }
  $("stop").disabled = false;
  setStatus(`Playing ${name}`);
  requestAnimationFrame(() => drawDue(show));
  return true;
}

// Each animation frame: the frames due by the sound's clock are drawn, each one, and the last
// is shown. The module's latency and delay put each frame on screen when its sound is heard.
function drawDue(show) {
  if (page.show !== show) return;
  const v = page.vorthane;
  let due;
  if (show.sound === SOUND.capture) due = v._vorthaneCaptureDue();
  else due = v._vorthaneHeardDue(heardSeconds(show));
  // Behind (the tab was hidden, the machine busy), the frames are still drawn each one, but
  // only for a while each animation frame, so the page stays responsive as it catches up.
  const until = performance.now() + DRAW_BUDGET_MS;
  let end = 0;
  for (let next = v._vorthaneNextFrame(); end === 0 && next <= due; next++) {
    end = v._vorthaneDrawTo(next);
    if (performance.now() > until) break;
  }
  const pointer = v._vorthaneNewPicture();
  if (pointer) {
    showPicture(pointer);
    const now = performance.now();
    show.shownAt.push(now);
    while (show.shownAt.length && show.shownAt[0] < now - 1000) show.shownAt.shift();
  }
  if (end !== 0) {
    endShow(end < 0 ? "failed" : undefined);
    return;
  }
  if (show.shownAt.length)
    setStatus(`Playing ${show.name}: ${show.shownAt.length} pictures/s${show.warning ? ` (warning: ${show.warning})` : ""}`);
  requestAnimationFrame(() => drawDue(show));
}

// Ends the show: quitEntry first, while the picture and the sound are still there. The run
// says how it ended (song-end, quit-message, user-stop when the page stopped it).
function endShow(failed) {
  const show = page.show;
  if (!show) return;
  page.show = null;
  const v = page.vorthane;
  const runEnd = v._vorthaneStop();
  const ended = failed || v.UTF8ToString(v._vorthaneEndName(runEnd));
  const quitResult = v._vorthaneQuitResult();
  for (const node of show.nodes) {
    if (node.stop) node.stop();
    node.disconnect();
  }
  if (show.stream) show.stream.getTracks().forEach((track) => track.stop());
  page.lastShow = { ended, name: show.name, framesDrawn: v._vorthaneFramesDrawn(), initResult: v._vorthaneInitResult(),
    quitResult, hostKeyReleases: v._vorthaneHostKeyReleases() };
  $("stop").disabled = true;
  const reason = failed ? `: ${reasonSince(show.reported)}` : "";
  setStatus(`${show.name}: ended (${ended}) after ${page.lastShow.framesDrawn} frames${reason}`);
}

// --- songs and captured sound -----------------------------------------------------------

async function playFile(file) {
  setStatus(`Decoding ${file.name}…`);
  let buffer;
  try {
    // The browser's decoder reads anything it knows, resampled to the context's 44100 Hz.
    buffer = await audioContext().decodeAudioData(await file.arrayBuffer());
  } catch (error) {
    setStatus(`${file.name} is not audio this browser can decode (${error.message || error})`);
    return;
  }
  if (buffer.length === 0) {
    setStatus(`${file.name} holds no sound`);
    return;
  }
  page.vorthane.pageSong = { buffer, name: file.name };
  await startShow(SOUND.song);
}

async function captureFrom(kind) {
  const constraints = { echoCancellation: false, noiseSuppression: false, autoGainControl: false };
  let stream;
  try {
    if (kind === "tab") {
      // Browsers share a tab's sound only along with its picture; the picture is not used.
      stream = await navigator.mediaDevices.getDisplayMedia({ video: true, audio: constraints });
    } else {
      stream = await navigator.mediaDevices.getUserMedia({ audio: constraints });
    }
  } catch (error) {
    setStatus(`No sound to capture (${error.message || error})`);
    return;
  }
  if (stream.getAudioTracks().length === 0) {
    stream.getTracks().forEach((track) => track.stop());
    setStatus("The shared tab gives no sound: share a tab and tick its audio");
    return;
  }
  await startShow(SOUND.capture, stream);
}

function toggleFullScreen() {
  if (document.fullscreenElement) document.exitFullscreen();
  else $("stage").requestFullscreen().catch((error) => setStatus(`No full screen here (${error.message})`));
}

function wirePage() {
  $("play-demo").addEventListener("click", () => startShow(SOUND.demo));
  $("pick-song").addEventListener("change", (event) => {
    const file = event.target.files[0];
    event.target.value = "";
    if (file) playFile(file);
  });
  $("stop").addEventListener("click", () => endShow());
  $("full-screen").addEventListener("click", toggleFullScreen);
  const media = navigator.mediaDevices || {};
  $("capture-microphone").disabled = !media.getUserMedia;
  $("capture-tab").disabled = !media.getDisplayMedia;
  $("capture-microphone").addEventListener("click", () => captureFrom("microphone"));
  $("capture-tab").addEventListener("click", () => captureFrom("tab"));
  document.addEventListener("keydown", (event) => {
    if (event.target.closest && event.target.closest("#control")) return;
    if (event.code === "KeyF" && !event.ctrlKey && !event.metaKey && !event.altKey) toggleFullScreen();
    else if (event.code === "Escape" && page.show) endShow();
  });
  const stage = $("stage");
  document.addEventListener("dragover", (event) => {
    event.preventDefault();
    stage.classList.add("dropping");
  });
  document.addEventListener("dragleave", () => stage.classList.remove("dropping"));
  document.addEventListener("drop", (event) => {
    event.preventDefault();
    stage.classList.remove("dropping");
    const file = event.dataTransfer.files[0];
    if (file) playFile(file);
  });
  wireControlWindow();
  unlockSoundOnFirstPress();
}

// --- ?selftest=snapshot&at=T ---------------------------------------------------------------

// `vorthane snapshot --at T` of the demo track, drawn silently; then only the picture is shown.
function runSnapshotSelftest(at) {
  document.body.classList.add("selftest");
  const v = page.vorthane;
  const reported = page.reports.length;
  const started = performance.now();
  const status = v._vorthaneSnapshot(at);
  const seconds = (performance.now() - started) / 1000;
  if (status !== 0) {
    // No picture to show: the bar comes back, with the reason in its status area.
    document.body.classList.remove("selftest");
    setStatus(`The selftest failed: ${reasonSince(reported, status)}`);
    document.title = `selftest failed (status ${status})`;
    return;
  }
  showPicture(v._vorthanePicture());
  const frames = v._vorthaneFramesDrawn();
  page.selftest = { at, frames, seconds, framesPerSecond: frames / seconds };
  document.title = "selftest done";
}

async function main() {
  const params = new URLSearchParams(location.search);
  const selftest = params.get("selftest");
  if (selftest) document.body.classList.add("selftest");
  page.vorthane = await createVorthane({ onControlWindow: followControlWindow, onReport: takeReport });
  page.vorthane._vorthaneReportToPage();
  if (selftest === "snapshot") {
    const at = Number(params.get("at") ?? "9.5");
    if (!Number.isFinite(at) || at < 0) {
      document.title = "selftest failed (at= wants seconds)";
      return;
    }
    runSnapshotSelftest(at);
    return;
  }
  if (selftest) {
    document.title = `selftest failed (unknown selftest '${selftest}')`;
    return;
  }
  wirePage();
  setStatus("Ready: drop a song, pick a file, or play the demo track");
}

main();
