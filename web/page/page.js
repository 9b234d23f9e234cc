// The page's side of the host: sound through WebAudio (a dropped or picked song, the demo track,
// a microphone or a tab), the sound's clock deciding which frame is due, the board's picture on
// the canvas, and the module's control window as a small window of the page.
"use strict";

const WORK_RATE = 44100;
const SOUND = { song: 0, demo: 1, capture: 2 };
const CONTROL_EVENT = { created: 1, moved: 2, destroyed: 3 };
const REPORT_KINDS = ["error", "warning", "note"];   // the core's HostReportKind
const DRAW_BUDGET_MS = 25;   // drawing time an animation frame may take when catching up
// A song up to this long is decoded whole, its samples those the native player reads; a longer
// one (or one whose length the browser cannot tell) is streamed: decoded as it plays, so an
// hour takes the memory of a few seconds.
const WHOLE_SONG_SECONDS = 6 * 60;
// A streamed song's samples reach the page this long before they are heard, so each frame's
// samples (its span, half its analysis window, the module's lead) are in hand when it is due.
const STREAM_DELAY_SECONDS = 0.3;
// Samples a streamed song may queue before frames are drawn without an animation frame (a
// hidden tab has none), so the queue stays small.
const STREAM_QUEUE_MOST = 2 * WORK_RATE;
// The sound clock, read at each animation frame, moves in steps of its own; the page draws by
// the animation frame's clock, pulled gently towards the sound's, and follows the sound at once
// only when they differ by more than a jump (a start, a stall, a busy machine).
const CLOCK_PULL = 0.05;
const CLOCK_JUMP_SECONDS = 0.1;
// A drag keeps at least this much of the control window's caption on the page.
const CAPTION_KEPT = 48;
const CAPTION_HEIGHT = 18;   // the caption and the frame above it
const FULL_SCREEN_HINT_MS = 5000;
const SERVE_COMMAND = "python3 -m http.server 8000 --bind 127.0.0.1";

const page = {
  vorthane: null,      // the WebAssembly host
  context: null,       // the AudioContext, at the working rate
  demoBuffer: null,
  show: null,          // the show running, or null
  lastShow: null,      // what the last show did: for the status line and the tests
  controlRect: null,   // the control window's outer rectangle when last seen
  picturesShown: 0,
  presented: 0,        // animation frames that put a new picture on the canvas
  animationFrames: 0,  // animation frames while a show ran
  reports: [],         // every line the core reported: { kind, line }
  pendingErrors: [],   // the core's errors not yet shown in a message
  bare: false,
  escapeHeld: false,   // the keyboard lock holds Escape for the page in full screen
  recording: null,
};
window.vorthanePage = page;
page.setStatus = setStatus;   // pictures.js tells its news on the same line, announced once

const $ = (id) => document.getElementById(id);
const canvas = $("picture");
const picture = canvas.getContext("2d", { alpha: false });
const pictureData = picture.createImageData(640, 480);

// --- what the listener reads -----------------------------------------------------------

// The status line says what the page is doing; it is rewritten only when that changes, so a
// screen reader hears it once.
function setStatus(text) {
  const status = $("status");
  if (status.textContent !== text) status.textContent = text;
}

// A message stays until the listener dismisses it: errors and warnings, in their words.
function say(kind, text) {
  const message = document.createElement("div");
  message.className = `message ${kind}`;
  if (kind === "error") message.setAttribute("role", "alert");
  const words = document.createElement("span");
  words.textContent = text;
  const dismiss = document.createElement("button");
  dismiss.type = "button";
  dismiss.textContent = "OK";
  dismiss.setAttribute("aria-label", "Dismiss this message");
  dismiss.addEventListener("click", () => {
    message.remove();
    keepControlWindowClear();
  });
  message.append(words, dismiss);
  $("messages").append(message);
  keepControlWindowClear();
}

// The core's lines, as its reporter hands them over: warnings are shown as they come; errors
// are taken by the call that failed, to say what failed with them, and any left over are shown
// as they are; notes go to the console.
function takeReport(kind, line) {
  const report = { kind: REPORT_KINDS[kind] || "error", line };
  page.reports.push(report);
  if (report.kind === "note") {
    console.info(line);
  } else if (report.kind === "warning") {
    say("warning", `Warning: ${line}`);
  } else {
    page.pendingErrors.push(line);
    queueMicrotask(() => {
      for (const error of takeErrors()) say("error", error);
    });
  }
}

function takeErrors() {
  const errors = page.pendingErrors;
  page.pendingErrors = [];
  return errors;
}

// Why a call failed: the first error the core reported for it (the later ones follow from it),
// or the bare status when it gave none.
function reasonOf(status) {
  const errors = takeErrors();
  if (errors.length) return errors[0];
  return status === undefined ? "the player gave no reason" : `status ${status}, and the player gave no reason`;
}

const capitalized = (text) => text.charAt(0).toUpperCase() + text.slice(1);

// How a show ended, as the listener would say it.
const END_WORDS = {
  "song-end": "played to its end",
  "quit-message": "was ended in the Vorthane window",
  "user-stop": "was stopped",
  "frame-limit": "ended",
  interrupted: "was stopped",
  failed: "stopped",
};

function showPicture(pointer) {
  const v = page.vorthane;
  pictureData.data.set(v.HEAPU8.subarray(pointer, pointer + 640 * 480 * 4));
  picture.putImageData(pictureData, 0, 0);
  page.picturesShown++;
}

// --- the control window ---------------------------------------------------------------

// The page's own controls (the bar and its messages) are above this line; the control window
// stays below it, as a desktop keeps windows off its task bar.
function controlsBottom() {
  return Math.ceil($("bar").getBoundingClientRect().bottom);
}

function within(value, low, high) {
  return Math.max(low, Math.min(high, value));
}

// Where the control window may be: `opening`, wholly on the page below its controls where it
// fits; dragged, anywhere that keeps its caption below them and a grip of it on the page.
function controlWindowPlace(left, top, width, height, opening) {
  const pageWidth = document.documentElement.clientWidth;
  const pageHeight = document.documentElement.clientHeight;
  const highest = controlsBottom();
  if (opening) {
    return { left: within(left, 0, Math.max(0, pageWidth - width)), top: within(top, highest, Math.max(highest, pageHeight - height)) };
  }
  return {
    left: within(left, Math.min(0, CAPTION_KEPT - width), Math.max(0, pageWidth - CAPTION_KEPT)),
    top: within(top, highest, Math.max(highest, pageHeight - CAPTION_HEIGHT)),
  };
}

// The module hears of a place the page chose as of a move by the listener (WM_MOVE), so it
// remembers that place for its next start. Told after the stand-in's call that opened or moved
// the window has returned.
function moveControlWindow(left, top) {
  queueMicrotask(() => page.vorthane._vorthaneControlMove(left, top));
}

function keepControlWindowClear() {
  const rect = page.controlRect;
  if (!rect || $("control").hidden) return;
  const place = controlWindowPlace(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, false);
  if (place.left !== rect.left || place.top !== rect.top) moveControlWindow(place.left, place.top);
}

// The stand-in tells of the control window's life; the element follows it.
function followControlWindow(event, left, top, right, bottom, title) {
  const element = $("control");
  if (event === CONTROL_EVENT.destroyed) {
    element.hidden = true;
    page.controlRect = null;
    return;
  }
  page.controlRect = { left, top, right, bottom };
  element.style.left = left + "px";
  element.style.top = top + "px";
  element.style.width = right - left + "px";
  element.style.height = bottom - top + "px";
  // It does not take the keyboard when it appears: F and Escape stay the page's until the
  // listener clicks or tabs into it. It opens where it fits on the page.
  if (event === CONTROL_EVENT.created) {
    $("control-caption").textContent = title;
    element.hidden = false;
    const place = controlWindowPlace(left, top, right - left, bottom - top, true);
    if (place.left !== left || place.top !== top) moveControlWindow(place.left, place.top);
  }
}

// Win32's virtual-key codes for the keys a listener may press. Tab is the page's, to move the
// focus on (the module would take any key as its end).
function virtualKeyOf(event) {
  const code = event.code;
  if (/^Key[A-Z]$/.test(code)) return code.charCodeAt(3);
  if (/^Digit[0-9]$/.test(code)) return code.charCodeAt(5);
  if (/^F([1-9]|1[0-2])$/.test(code)) return 0x6f + Number(code.slice(1));
  const keys = { Space: 0x20, Enter: 0x0d, Escape: 0x1b, Backspace: 0x08, ArrowLeft: 0x25, ArrowUp: 0x26,
    ArrowRight: 0x27, ArrowDown: 0x28, ShiftLeft: 0x10, ShiftRight: 0x10, ControlLeft: 0x11, ControlRight: 0x11,
    AltLeft: 0x12, AltRight: 0x12 };
  return keys[code] || 0;
}

const CAPTION_KEY_STEPS = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };

function wireControlWindow() {
  const client = $("control-client");
  // Keys in the client area are the module's window's, as the desktop delivers them.
  for (const type of ["keydown", "keyup"]) {
    client.addEventListener(type, (event) => {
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
  // remembers the place for its next start. The caption stays where it can be grabbed again.
  const title = $("control-title");
  title.addEventListener("pointerdown", (event) => {
    if (event.button !== 0 || !page.controlRect) return;
    title.setPointerCapture(event.pointerId);
    const rect = page.controlRect;
    const grab = { x: event.clientX - rect.left, y: event.clientY - rect.top };
    const size = { width: rect.right - rect.left, height: rect.bottom - rect.top };
    const move = (moved) => {
      const place = controlWindowPlace(Math.round(moved.clientX - grab.x), Math.round(moved.clientY - grab.y), size.width, size.height, false);
      page.vorthane._vorthaneControlMove(place.left, place.top);
    };
    const end = () => {
      title.removeEventListener("pointermove", move);
      title.removeEventListener("pointerup", end);
      title.removeEventListener("pointercancel", end);
    };
    title.addEventListener("pointermove", move);
    title.addEventListener("pointerup", end);
    title.addEventListener("pointercancel", end);
  });
  // By keyboard, the caption moves the window with the arrow keys (Shift for longer steps).
  $("control-caption").addEventListener("keydown", (event) => {
    const step = CAPTION_KEY_STEPS[event.code];
    const rect = page.controlRect;
    if (!step || !rect) return;
    event.preventDefault();
    const length = event.shiftKey ? 50 : 10;
    const place = controlWindowPlace(rect.left + step[0] * length, rect.top + step[1] * length, rect.right - rect.left, rect.bottom - rect.top, false);
    page.vorthane._vorthaneControlMove(place.left, place.top);
  });
  new ResizeObserver(keepControlWindowClear).observe($("bar"));
  window.addEventListener("resize", keepControlWindowClear);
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
  document.body.classList.add("waiting-for-press");
  await new Promise((resolve) => {
    const press = () => {
      document.removeEventListener("pointerdown", press, true);
      document.removeEventListener("keydown", press, true);
      context.resume().then(resolve, resolve);
    };
    document.addEventListener("pointerdown", press, true);
    document.addEventListener("keydown", press, true);
  });
  document.body.classList.remove("waiting-for-press");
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

// The time of the sound the listener hears at `frameTime` (performance.now's clock), in seconds
// of the song: the context's own pairing of its time with the page's where it gives one, else
// what it has rendered less what still lies between it and the speaker.
function heardAt(show, frameTime) {
  const context = page.context;
  const stamp = context.getOutputTimestamp ? context.getOutputTimestamp() : null;
  if (stamp && stamp.performanceTime > 0) return stamp.contextTime + (frameTime - stamp.performanceTime) / 1000 - show.startedAt;
  const latency = context.outputLatency || context.baseLatency || 0;
  return context.currentTime - latency + (frameTime - performance.now()) / 1000 - show.startedAt;
}

// The heard time by the animation frame's clock: an offset from it, pulled towards the sound
// clock a little each frame, so the time moves on evenly from one vsync to the next.
function smoothHeard(show, frameTime) {
  const measured = heardAt(show, frameTime);
  const seconds = frameTime / 1000;
  if (show.clockOffset === null || Math.abs(measured - (seconds + show.clockOffset)) > CLOCK_JUMP_SECONDS) {
    show.clockOffset = measured - seconds;
  } else {
    show.clockOffset += (measured - (seconds + show.clockOffset)) * CLOCK_PULL;
  }
  return seconds + show.clockOffset;
}

// The sample worklet on the audio thread: each block's first two channels go to the page (the
// second null for a mono input) with the context's frame it was rendered at. For
// captured sound from the first block; for a streamed song from the first block after the
// page says the song starts. Kept here as text so the page needs nothing more from its server.
const SAMPLE_WORKLET = `
class VorthaneSamples extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.taking = !options.processorOptions.waitForStart;
    this.port.onmessage = () => { this.taking = true; };
  }
  process(inputs) {
    const input = inputs[0];
    if (this.taking && input && input.length > 0)
      this.port.postMessage([input[0].slice(), input.length > 1 ? input[1].slice() : null, currentFrame]);
    return true;
  }
}
registerProcessor("vorthane-samples", VorthaneSamples);
`;

async function sampleWorklet(waitForStart) {
  const context = audioContext();
  if (!page.workletLoaded) {
    const url = URL.createObjectURL(new Blob([SAMPLE_WORKLET], { type: "text/javascript" }));
    await context.audioWorklet.addModule(url);
    URL.revokeObjectURL(url);
    page.workletLoaded = true;
  }
  return new AudioWorkletNode(context, "vorthane-samples", { numberOfOutputs: 0, processorOptions: { waitForStart } });
}

async function startCapture(show, stream) {
  const context = audioContext();
  const input = context.createMediaStreamSource(stream);
  const worklet = await sampleWorklet(false);
  const v = page.vorthane;
  const block = v._vorthaneCaptureBlock() >> 2;
  worklet.port.onmessage = (message) => {
    if (page.show !== show) return;
    // A mono input is its own second channel.
    const [left, right = null] = message.data;
    const other = right || left;
    const samples = v.HEAPF32.subarray(block, block + 2 * left.length);
    for (let i = 0; i < left.length; i++) {
      samples[2 * i] = left[i];
      samples[2 * i + 1] = other[i];
    }
    v._vorthaneCaptureAppend(left.length);
  };
  input.connect(worklet);
  show.nodes.push(input, worklet);
  show.stream = stream;
  show.soundOut = input;
}

// --- a streamed song --------------------------------------------------------------------

// A long song is played by a media element, which decodes as it goes; its samples are taken on
// the audio thread before a delay and queued here until the run reads them, and the delayed
// sound is what the listener hears.
function makeSongStream(file, element) {
  return {
    file, element,
    channels: 0,      // as the element plays it, known from its first samples
    lengthEstimate: Number.isFinite(element.duration) ? Math.round(element.duration * WORK_RATE) : -1,
    queue: [],        // interleaved blocks not yet read, the first from `offset` on
    offset: 0,
    received: 0,      // sample frames taken so far
    taken: 0,         // sample frames the run has read
    ended: false,     // the element has played the song to its end
    firstFrame: -1,   // the context's frame of the song's first sample
    take(left, right) {
      const channels = this.channels;
      const block = new Float32Array(channels * left.length);
      for (let i = 0; i < left.length; i++) {
        block[channels * i] = left[i];
        if (channels === 2) block[2 * i + 1] = right[i];
      }
      this.queue.push(block);
      this.received += left.length;
    },
    queued() {
      return this.received - this.taken;
    },
    // Copies up to maxFrames queued sample frames into heap[at...]; returns how many.
    read(heap, at, maxFrames) {
      const channels = this.channels;
      let copied = 0;
      while (copied < maxFrames && this.queue.length) {
        const block = this.queue[0];
        const count = Math.min(maxFrames - copied, (block.length - this.offset) / channels);
        heap.set(block.subarray(this.offset, this.offset + count * channels), at + copied * channels);
        copied += count;
        this.offset += count * channels;
        if (this.offset === block.length) {
          this.queue.shift();
          this.offset = 0;
        }
      }
      this.taken += copied;
      return copied;
    },
  };
}

// The media element, its metadata read: the song's length, if its file tells it.
function openSongElement(file) {
  const element = new Audio();
  element.preload = "auto";
  element.src = URL.createObjectURL(file);
  return new Promise((resolve, reject) => {
    element.addEventListener("loadedmetadata", () => resolve(element), { once: true });
    element.addEventListener("error", () => {
      const error = element.error;
      closeSongElement(element);
      reject(new Error(error && error.message ? error.message : "the browser cannot play it"));
    }, { once: true });
  });
}

function closeSongElement(element) {
  element.pause();
  URL.revokeObjectURL(element.src);
  element.removeAttribute("src");
  element.load();
}

// Starts the element's playing into the graph and waits for its first samples.
async function startSongStream(show, song) {
  const context = audioContext();
  const stream = song.stream;
  const source = context.createMediaElementSource(stream.element);
  const worklet = await sampleWorklet(true);
  const delay = context.createDelay(1);
  delay.delayTime.value = STREAM_DELAY_SECONDS;
  source.connect(worklet);
  source.connect(delay);
  delay.connect(context.destination);
  show.nodes.push(source, worklet, delay);
  show.soundOut = delay;
  show.songElement = stream.element;
  const first = new Promise((resolve) => {
    worklet.port.onmessage = (message) => {
      const [left, right, frame] = message.data;
      if (stream.firstFrame < 0) {
        stream.firstFrame = frame;
        stream.channels = right ? 2 : 1;
        resolve();
      }
      stream.take(left, right);
      if (page.show === show && stream.queued() > STREAM_QUEUE_MOST) drawFrames(show, performance.now());
    };
  });
  // A song the browser stops decoding halfway ends there, as one that ends.
  for (const type of ["ended", "error"]) {
    stream.element.addEventListener(type, () => {
      stream.ended = true;
    });
  }
  worklet.port.postMessage("start");
  await stream.element.play();
  await first;
  return stream.firstFrame / WORK_RATE + STREAM_DELAY_SECONDS;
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

// Starts a show: `sound` is SOUND.song (page.vorthane.pageSong holds the song), SOUND.demo, or
// SOUND.capture with its MediaStream.
async function startShow(sound, stream) {
  if (page.show) endShow();
  const v = page.vorthane;
  const context = audioContext();
  await soundAllowed();
  const song = v.pageSong;
  const name = sound === SOUND.song ? (song ? song.name : "the song") : sound === SOUND.demo ? "the demo track" : "captured sound";
  if (window.vorthanePictures) await window.vorthanePictures.ready();   // pictures.js: the listener's pictures first
  takeErrors();
  let startedAt = 0;
  // A streamed song's first samples are in before the run opens, which reads one.
  const pending = { sound, name, nodes: [], stream: null, soundOut: null, songElement: null };
  if (sound === SOUND.song && song && song.stream) {
    try {
      startedAt = await startSongStream(pending, song);
    } catch (error) {
      dropShowSound(pending);
      say("error", `Cannot play ${name}: ${error.message || error}`);
      return false;
    }
  }
  const status = withCString(name, (pointer) => v._vorthaneStart(sound, pointer));
  if (status !== 0) {
    if (stream) stream.getTracks().forEach((track) => track.stop());
    dropShowSound(pending);
    say("error", `Cannot start the show: ${reasonOf(status)}`);
    return false;
  }
  const show = Object.assign(pending, { startedAt, clockOffset: null, shownAt: [], lead: v._vorthaneLeadSeconds(),
    streamed: sound === SOUND.song && song.stream ? song.stream : null, shownSecond: 0 });
  page.show = show;
  if (sound === SOUND.capture) {
    try {
      await startCapture(show, stream);
    } catch (error) {
      show.stream = stream;
      endShow("failed");
      say("error", `Cannot take the captured sound (${error.message || error})`);
      return false;
    }
  } else if (!show.streamed) {
    const player = context.createBufferSource();
    player.buffer = sound === SOUND.song ? song.buffer : demoBuffer();
    player.connect(context.destination);
    show.startedAt = context.currentTime + 0.05;
    player.start(show.startedAt);
    show.nodes.push(player);
    show.soundOut = player;
  }
  $("stop").disabled = false;
  $("record").disabled = typeof MediaRecorder === "undefined" || !canvas.captureStream;
  document.body.classList.add("playing");
  setStatus(`Playing ${name}`);
  showFullScreenHint();
  requestAnimationFrame((time) => drawDue(show, time));
  return true;
}

// Draws the frames the clock says are due at `frameTime`; returns how the run stands (a
// RunEnd, 0 while it goes on, -1 when it failed). One new frame each animation frame while the
// clock is within a frame of the next one: the sound clock's steps neither repeat a picture
// nor skip one; beyond that the page catches up, drawing each frame, and waits when ahead.
function drawFrames(show, frameTime) {
  const v = page.vorthane;
  const next = v._vorthaneNextFrame();
  let last;
  if (show.sound === SOUND.capture) {
    last = v._vorthaneCaptureDue();
  } else {
    // The frame on screen from the next vsync on.
    const position = (smoothHeard(show, frameTime + 1000 / 60) + show.lead) * 60;
    if (position < next - 1) last = next - 1;
    else if (position < next + 1) last = next;
    else last = Math.floor(position);
  }
  // Behind (the tab was hidden, the machine busy), the frames are still drawn each one, but
  // only for a while each animation frame, so the page stays responsive as it catches up. A
  // streamed song is drawn as far as its samples have come.
  const until = performance.now() + DRAW_BUDGET_MS;
  let end = 0;
  for (let frame = next; end === 0 && frame <= last; frame++) {
    if (show.streamed && !show.streamed.ended && show.streamed.received < v._vorthaneSoundWanted()) break;
    end = v._vorthaneDrawTo(frame);
    if (performance.now() > until) break;
  }
  return end;
}

function drawDue(show, frameTime) {
  if (page.show !== show) return;
  const v = page.vorthane;
  const end = drawFrames(show, frameTime);
  page.animationFrames++;
  const pointer = v._vorthaneNewPicture();
  if (pointer) {
    showPicture(pointer);
    page.presented++;
    show.shownAt.push(frameTime);
    while (show.shownAt.length && show.shownAt[0] <= frameTime - 1000) show.shownAt.shift();
  }
  if (end !== 0) {
    endShow(end < 0 ? "failed" : undefined);
    return;
  }
  // The rate is shown once a second, outside the status line's live region.
  if (frameTime - show.shownSecond >= 1000) {
    show.shownSecond = frameTime;
    $("rate").textContent = `${show.shownAt.length} pictures/s`;
  }
  requestAnimationFrame((time) => drawDue(show, time));
}

function dropShowSound(show) {
  for (const node of show.nodes) {
    if (node.stop) node.stop();
    node.disconnect();
  }
  show.nodes = [];
  if (show.stream) show.stream.getTracks().forEach((track) => track.stop());
  if (show.songElement) closeSongElement(show.songElement);
}

// Ends the show: quitEntry first, while the picture and the sound are still there. The run
// says how it ended (song-end, quit-message, user-stop when the page stopped it).
function endShow(failed) {
  const show = page.show;
  if (!show) return;
  page.show = null;
  if (page.recording) stopRecording();
  const v = page.vorthane;
  const runEnd = v._vorthaneStop();
  const ended = failed || v.UTF8ToString(v._vorthaneEndName(runEnd));
  const quitResult = v._vorthaneQuitResult();
  dropShowSound(show);
  // The song's samples are let go with its show: a song is played once per drop or pick.
  if (show.sound === SOUND.song) v.pageSong = null;
  page.lastShow = { ended, name: show.name, framesDrawn: v._vorthaneFramesDrawn(), initResult: v._vorthaneInitResult(),
    quitResult, hostKeyReleases: v._vorthaneHostKeyReleases() };
  $("stop").disabled = true;
  $("record").disabled = true;
  $("rate").textContent = "";
  document.body.classList.remove("playing");
  hideFullScreenHint();
  if (failed) say("error", `${capitalized(show.name)} stopped: ${reasonOf()}`);
  setStatus(`${capitalized(show.name)} ${END_WORDS[ended] || "ended"} (${page.lastShow.framesDrawn} frames)`);
  if (page.bare && show.sound === SOUND.demo && ended === "song-end") startShow(SOUND.demo);
}

// --- recording the show -------------------------------------------------------------------

// The canvas and the show's sound, as MediaRecorder writes them (WebM), saved under the song's
// name when the recording or the show ends.
function startRecording() {
  const show = page.show;
  if (!show || page.recording) return;
  const context = audioContext();
  const video = canvas.captureStream(60);
  const sound = context.createMediaStreamDestination();
  show.soundOut.connect(sound);
  const tracks = [...video.getVideoTracks(), ...sound.stream.getAudioTracks()];
  const type = ["video/webm;codecs=vp9,opus", "video/webm;codecs=vp8,opus", "video/webm"].find((t) => MediaRecorder.isTypeSupported(t));
  let recorder;
  try {
    recorder = new MediaRecorder(new MediaStream(tracks), { mimeType: type, videoBitsPerSecond: 4000000 });
  } catch (error) {
    say("error", `Cannot record here (${error.message || error})`);
    return;
  }
  const recording = { recorder, chunks: [], startedAt: performance.now(), name: recordingName(show.name), sound, source: show.soundOut, video };
  recorder.addEventListener("dataavailable", (event) => {
    if (event.data.size) recording.chunks.push(event.data);
  });
  recorder.addEventListener("stop", () => saveRecording(recording));
  recorder.start(1000);
  page.recording = recording;
  $("record").textContent = "Stop recording";
  $("record").setAttribute("aria-pressed", "true");
  setStatus(`Recording ${show.name}`);
}

function stopRecording() {
  const recording = page.recording;
  if (!recording) return;
  page.recording = null;
  recording.seconds = (performance.now() - recording.startedAt) / 1000;
  recording.recorder.stop();
  recording.video.getTracks().forEach((track) => track.stop());
  try {
    recording.source.disconnect(recording.sound);
  } catch {
    // the show's sound was let go first
  }
  $("record").textContent = "Record";
  $("record").setAttribute("aria-pressed", "false");
}

function recordingName(songName) {
  const base = songName.replace(/\.[^.]*$/, "").replace(/[\\/:*?"<>|]+/g, "_").trim() || "Vorthane";
  return `${base}.webm`;
}

async function saveRecording(recording) {
  const blob = await withWebmDuration(new Blob(recording.chunks, { type: "video/webm" }), recording.seconds);
  const link = document.createElement("a");
  link.href = URL.createObjectURL(blob);
  link.download = recording.name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  page.lastRecording = { name: recording.name, bytes: blob.size, seconds: recording.seconds };
  setStatus(`Saved ${recording.name}`);
}

// MediaRecorder writes WebM as it goes, with no length in its header, so players cannot tell
// how long it is nor seek in it. The length is added to the Segment's Info element (Matroska's
// Duration, in the file's timecode scale); a head of another shape is left as it is.
async function withWebmDuration(blob, seconds) {
  const head = new Uint8Array(await blob.slice(0, 1 << 16).arrayBuffer());
  const patched = webmHeadWithDuration(head, seconds);
  return patched ? new Blob([patched.bytes, blob.slice(patched.consumed)], { type: blob.type }) : blob;
}

// An EBML element's id and size at `at`: { id, size (null when unknown), start of data }.
function ebmlElement(bytes, at) {
  const width = (first) => { let n = 1; while (n <= 8 && !(first & (0x100 >> n))) n++; return n; };
  if (at >= bytes.length) return null;
  const idLength = width(bytes[at]);
  if (idLength > 4 || at + idLength >= bytes.length) return null;
  let id = 0;
  for (let i = 0; i < idLength; i++) id = id * 256 + bytes[at + i];
  const sizeAt = at + idLength;
  const sizeLength = width(bytes[sizeAt]);
  if (sizeLength > 8 || sizeAt + sizeLength > bytes.length) return null;
  let size = bytes[sizeAt] & (0xff >> sizeLength);
  let unknown = size === (0xff >> sizeLength);
  for (let i = 1; i < sizeLength; i++) {
    size = size * 256 + bytes[sizeAt + i];
    unknown = unknown && bytes[sizeAt + i] === 0xff;
  }
  return { id, size: unknown ? null : size, data: sizeAt + sizeLength, sizeAt, sizeLength };
}

const EBML = { header: 0x1a45dfa3, segment: 0x18538067, seekHead: 0x114d9b74, info: 0x1549a966,
  timecodeScale: 0x2ad7b1, duration: 0x4489 };

function webmHeadWithDuration(head, seconds) {
  const header = ebmlElement(head, 0);
  if (!header || header.id !== EBML.header || header.size === null) return null;
  const segment = ebmlElement(head, header.data + header.size);
  if (!segment || segment.id !== EBML.segment || segment.size !== null) return null;
  // The Info element, with nothing before it whose offsets it would move.
  let info = ebmlElement(head, segment.data);
  if (!info || info.id !== EBML.info || info.size === null || info.data + info.size > head.length) return null;
  let scale = 1000000;
  for (let at = info.data; at < info.data + info.size;) {
    const child = ebmlElement(head, at);
    if (!child || child.size === null) return null;
    if (child.id === EBML.duration) return null;
    if (child.id === EBML.timecodeScale) {
      scale = 0;
      for (let i = 0; i < child.size; i++) scale = scale * 256 + head[child.data + i];
    }
    at = child.data + child.size;
  }
  const duration = new Uint8Array(11);
  duration.set([0x44, 0x89, 0x88]);
  new DataView(duration.buffer).setFloat64(3, (seconds * 1e9) / scale);
  const size = info.size + duration.length;
  const sizeField = new Uint8Array(8);
  sizeField[0] = 0x01;
  for (let i = 7, rest = size; i >= 1; i--, rest = Math.floor(rest / 256)) sizeField[i] = rest % 256;
  const end = info.data + info.size;
  const bytes = new Uint8Array(info.sizeAt + 8 + info.size + duration.length);
  bytes.set(head.subarray(0, info.sizeAt), 0);
  bytes.set(sizeField, info.sizeAt);
  bytes.set(head.subarray(info.data, end), info.sizeAt + 8);
  bytes.set(duration, info.sizeAt + 8 + info.size);
  return { bytes, consumed: end };
}

// --- songs and captured sound -----------------------------------------------------------

// An Ogg stream's last page carries the end-of-stream flag and ends with the file; a file cut
// short ends inside a page or on one without the flag (the native player's rule: its decoder
// gives no other sign of it).
async function oggCutShort(file) {
  const start = new Uint8Array(await file.slice(0, 4).arrayBuffer());
  if (String.fromCharCode(...start) !== "OggS") return false;
  const tailStart = Math.max(0, file.size - (65536 + 282));
  const tail = new Uint8Array(await file.slice(tailStart).arrayBuffer());
  const got = tail.length;
  for (let i = got >= 27 ? got - 27 : 0; i-- > 0;) {
    if (tail[i] !== 0x4f || tail[i + 1] !== 0x67 || tail[i + 2] !== 0x67 || tail[i + 3] !== 0x53) continue;
    const segments = tail[i + 26];
    if (i + 27 + segments > got) return true;
    let length = 27 + segments;
    for (let k = 0; k < segments; k++) length += tail[i + 27 + k];
    const endOfStream = (tail[i + 5] & 0x04) !== 0;
    return !(endOfStream && i + length === got);
  }
  return false;
}

async function playFile(file) {
  setStatus(`Opening ${file.name}…`);
  let element;
  try {
    element = await openSongElement(file);
  } catch (error) {
    element = null;   // the decoder below says whether it is audio at all
  }
  const cutShort = await oggCutShort(file);
  const seconds = element ? element.duration : NaN;
  if (element && !(seconds <= WHOLE_SONG_SECONDS)) {
    // Long, or of no known length: streamed.
    page.vorthane.pageSong = { stream: makeSongStream(file, element), name: file.name, cutShort };
    await startShow(SOUND.song);
    return;
  }
  if (element) closeSongElement(element);
  setStatus(`Decoding ${file.name}…`);
  let buffer;
  try {
    // The browser's decoder reads anything it knows, resampled to the context's 44100 Hz.
    buffer = await audioContext().decodeAudioData(await file.arrayBuffer());
  } catch (error) {
    say("error", `${file.name} is not audio this browser can decode (${error.message || error})`);
    setStatus("Ready: drop a song, pick a file, or play the demo track");
    return;
  }
  if (buffer.length === 0) {
    say("error", `${file.name} holds no sound`);
    setStatus("Ready: drop a song, pick a file, or play the demo track");
    return;
  }
  page.vorthane.pageSong = { buffer, name: file.name, cutShort };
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
    say("error", `No sound to capture (${error.message || error})`);
    return false;
  }
  if (stream.getAudioTracks().length === 0) {
    stream.getTracks().forEach((track) => track.stop());
    say("error", "The shared tab gives no sound: share a tab and tick its audio");
    return false;
  }
  return startShow(SOUND.capture, stream);
}

// --- full screen ------------------------------------------------------------------------

// Full screen is the picture's alone, as the native player's picture window fills the screen
// over its control window: the control window is out of sight and out of the keyboard's way,
// F leaves full screen and Escape ends the show, and it is back where it was on leaving.
function toggleFullScreen() {
  if (document.fullscreenElement) document.exitFullscreen();
  else $("stage").requestFullscreen().catch((error) => say("error", `No full screen here (${error.message})`));
}

function fullScreenHintText() {
  return page.escapeHeld ? "Escape ends the show · F leaves full screen"
    : "F leaves full screen · Escape leaves it too, and Escape again ends the show";
}

function showFullScreenHint() {
  const hint = $("full-screen-hint");
  clearTimeout(page.fullScreenHintTimer);
  if (!document.fullscreenElement || !page.show) {
    hint.hidden = true;
    return;
  }
  hint.textContent = fullScreenHintText();
  hint.hidden = false;
  page.fullScreenHintTimer = setTimeout(() => { hint.hidden = true; }, FULL_SCREEN_HINT_MS);
}

function hideFullScreenHint() {
  clearTimeout(page.fullScreenHintTimer);
  $("full-screen-hint").hidden = true;
}

async function followFullScreen() {
  const full = !!document.fullscreenElement;
  document.body.classList.toggle("full-screen", full);
  page.escapeHeld = false;
  if (full) {
    if ($("control").contains(document.activeElement)) $("stage").focus({ preventScroll: true });
    // Where the browser lets the page keep Escape in full screen, it ends the show there as the
    // native player's does (the browser then asks for a long press to leave).
    if (navigator.keyboard && navigator.keyboard.lock) {
      try {
        await navigator.keyboard.lock(["Escape"]);
        page.escapeHeld = !!document.fullscreenElement;
      } catch {
        page.escapeHeld = false;
      }
    }
    showFullScreenHint();
  } else {
    hideFullScreenHint();
    keepControlWindowClear();
  }
}

// --- the page ---------------------------------------------------------------------------

// After a show is started from the bar, the keyboard is on the picture: Space or Enter then
// do not press the same button again.
function startFromBar(start) {
  return (event) => {
    $("stage").focus({ preventScroll: true });
    start(event);
  };
}

function wirePage() {
  $("play-demo").addEventListener("click", startFromBar(() => startShow(SOUND.demo)));
  $("pick-song").addEventListener("click", () => $("song-file").click());
  $("song-file").addEventListener("change", (event) => {
    const file = event.target.files[0];
    event.target.value = "";
    if (file) {
      $("stage").focus({ preventScroll: true });
      playFile(file);
    }
  });
  $("stop").addEventListener("click", () => endShow());
  $("record").addEventListener("click", () => (page.recording ? stopRecording() : startRecording()));
  $("full-screen").addEventListener("click", toggleFullScreen);
  for (const button of document.querySelectorAll("#bar button.waits")) button.disabled = false;
  const media = navigator.mediaDevices || {};
  $("capture-microphone").disabled = !media.getUserMedia;
  $("capture-tab").disabled = !media.getDisplayMedia;
  $("capture-microphone").addEventListener("click", startFromBar(() => captureFrom("microphone")));
  $("capture-tab").addEventListener("click", startFromBar(() => captureFrom("tab")));
  document.addEventListener("keydown", (event) => {
    if (event.target.closest && event.target.closest("#control")) return;
    if (event.code === "KeyF" && !event.ctrlKey && !event.metaKey && !event.altKey) toggleFullScreen();
    else if (event.code === "Escape" && page.show) endShow();
  });
  document.addEventListener("fullscreenchange", followFullScreen);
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

// --- ?bare: the picture alone, for streaming software ------------------------------------

// Only the picture, scaled to the window; the show starts on its own: on the sound input
// (?bare), or the demo track, again and again (?bare=demo).
async function runBare(what) {
  page.bare = true;
  document.body.classList.add("bare");
  unlockSoundOnFirstPress();
  if (what === "demo") await startShow(SOUND.demo);
  else await captureFrom("microphone");
}

// --- ?selftest=snapshot&at=T ---------------------------------------------------------------

// `vorthane snapshot --at T` of the demo track, drawn silently; then only the picture is shown.
function runSnapshotSelftest(at) {
  document.body.classList.add("selftest");
  const v = page.vorthane;
  takeErrors();
  const started = performance.now();
  const status = v._vorthaneSnapshot(at);
  const seconds = (performance.now() - started) / 1000;
  if (status !== 0) {
    // No picture to show: the bar comes back, with the reason in its messages.
    document.body.classList.remove("selftest");
    say("error", `The selftest failed: ${reasonOf(status)}`);
    setStatus("The selftest failed");
    document.title = `selftest failed (status ${status})`;
    return;
  }
  showPicture(v._vorthanePicture());
  const frames = v._vorthaneFramesDrawn();
  page.selftest = { at, frames, seconds, framesPerSecond: frames / seconds };
  document.title = "selftest done";
}

// A page opened from a file cannot fetch its program: it says so, and how to serve it.
function refuseFileOpening() {
  setStatus("Not started");
  say("error", `This page must be served, not opened as a file: in its folder, run ${SERVE_COMMAND} ` +
    "and open http://127.0.0.1:8000/");
}

// Installed, the page works with its server gone: the service worker keeps its files.
function keepForOffline() {
  if (!("serviceWorker" in navigator) || !window.isSecureContext) return;
  navigator.serviceWorker.register("service-worker.js").catch((error) => console.info(`no offline copy: ${error.message}`));
}

async function main() {
  const params = new URLSearchParams(location.search);
  const selftest = params.get("selftest");
  if (selftest) document.body.classList.add("selftest");
  if (location.protocol === "file:") {
    document.body.classList.remove("selftest");
    refuseFileOpening();
    return;
  }
  if (typeof createVorthane !== "function") {
    setStatus("Not started");
    say("error", "The page's program (vorthane.js) did not load; reload the page");
    return;
  }
  try {
    page.vorthane = await createVorthane({ onControlWindow: followControlWindow, onReport: takeReport });
  } catch (error) {
    setStatus("Not started");
    say("error", `The page's program did not start (${error.message || error}); reload the page`);
    return;
  }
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
  keepForOffline();
  wirePage();
  setStatus("Ready: drop a song, pick a file, or play the demo track");
  if (params.has("bare")) runBare(params.get("bare"));
}

main();
