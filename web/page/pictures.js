// The listener's pictures on the sphere and in the sky: a picture dropped on the page (Shift
// held: the sky's), or the cover art a picked or dropped song carries (ID3 APIC, a FLAC or
// Vorbis/Opus picture, an MP4 covr atom) when "Cover on the sphere" is ticked. The browser
// decodes the picture; the page's host makes it into the module's texture with the texture
// tool's own code (vorthanePagePicture), for the shows that start from then on.
"use strict";

const PLACE = { sphere: 0, sky: 1 };
// Pictures are shrunk to this side before they reach the host: the texture is 256x256, and the
// host's resizing in linear light needs no more to work from.
const LARGEST_SIDE = 1024;

const pictures = {
  pending: Promise.resolve(),   // the last picture being made: a show waits for it (ready)
  names: ["", ""],              // what each place shows, for the status line and the tests
  lastStatus: 0,                // the host's answer to the last picture
};
window.vorthanePictures = pictures;

// A show about to start waits for the picture being made, so that it starts with it.
pictures.ready = () => pictures.pending;

// The page's status line (page.js), written only when it changes, so that it is announced once.
function tell(text) {
  if (window.vorthanePage) window.vorthanePage.setStatus(text);
}

function looksLikePicture(file) {
  return /^image\//.test(file.type) || /\.(png|jpe?g|webp|gif|bmp|avif)$/i.test(file.name);
}

// RGBA pixels of a picture the browser can decode, at most LARGEST_SIDE a side.
async function pixelsOf(blob) {
  const whole = await createImageBitmap(blob);
  const scale = Math.min(1, LARGEST_SIDE / Math.max(whole.width, whole.height));
  const width = Math.max(1, Math.round(whole.width * scale)), height = Math.max(1, Math.round(whole.height * scale));
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext("2d");
  context.drawImage(whole, 0, 0, width, height);
  whole.close();
  return { width, height, data: context.getImageData(0, 0, width, height).data };
}

// Hands the pixels to the host; its warning, if any, reaches the status area through the
// page's report.
function give(place, pixels) {
  const v = window.vorthanePage && window.vorthanePage.vorthane;
  if (!v) return -1;
  if (!pixels) return v._vorthanePagePicture(place, 0, 0, 0);
  const pointer = v._malloc(pixels.data.length);
  try {
    v.HEAPU8.set(pixels.data, pointer);
    return v._vorthanePagePicture(place, pointer, pixels.width, pixels.height);
  } finally {
    v._free(pointer);
  }
}

// Sets a place's picture from a blob (null: the module's own again).
async function apply(place, blob, name) {
  const where = place === PLACE.sky ? "sky" : "sphere";
  if (!blob) {
    pictures.lastStatus = give(place, null);
    pictures.names[place] = "";
    return;
  }
  let pixels;
  try {
    pixels = await pixelsOf(blob);
  } catch (error) {
    pictures.lastStatus = -1;
    tell(`${name} is not a picture this browser can read; the ${where} keeps its own`);
    return;
  }
  pictures.lastStatus = give(place, pixels);
  if (pictures.lastStatus === 0) {
    pictures.names[place] = name;
    const playing = window.vorthanePage && window.vorthanePage.show;
    tell(`The ${where} shows ${name}${playing ? " from the next start" : ""}`);
  }
}

// One picture after another; a show starting waits for them all (ready).
pictures.set = (place, blob, name) => {
  pictures.pending = pictures.pending.then(() => apply(place, blob, name));
  return pictures.pending;
};

// --- cover art in song files ---------------------------------------------------------------

const ascii = (bytes, at, length) => String.fromCharCode(...bytes.subarray(at, at + length));
const be32 = (b, at) => ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0;
const le32 = (b, at) => (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;
const syncsafe = (b, at) => (b[at] << 21) | (b[at + 1] << 14) | (b[at + 2] << 7) | b[at + 3];

// A FLAC picture block (also what Vorbis and Opus comments carry, base64): type, MIME, text,
// sizes, then the picture itself.
function flacPicture(b, at) {
  const mimeLength = be32(b, at + 4);
  const mime = ascii(b, at + 8, mimeLength);
  const textLength = be32(b, at + 8 + mimeLength);
  const data = at + 8 + mimeLength + 4 + textLength + 16;
  return { mime, bytes: b.subarray(data + 4, data + 4 + be32(b, data)) };
}

// ID3v2.2 to 2.4 at the file's start: the first APIC (PIC in 2.2) frame.
function id3Picture(b) {
  if (ascii(b, 0, 3) !== "ID3") return null;
  const version = b[3], end = 10 + syncsafe(b, 6);
  let at = 10 + ((b[5] & 0x40) && version > 2 ? (version === 4 ? syncsafe(b, 10) : be32(b, 10) + 4) : 0);
  const idLength = version === 2 ? 3 : 4, headLength = version === 2 ? 6 : 10;
  while (at + headLength <= end && b[at]) {
    const id = ascii(b, at, idLength);
    const size = version === 2 ? (b[at + 3] << 16) | (b[at + 4] << 8) | b[at + 5] : version === 4 ? syncsafe(b, at + 4) : be32(b, at + 4);
    const body = at + headLength;
    if (id === "APIC" || id === "PIC") {
      const encoding = b[body];
      let p = body + 1;
      let mime = "";
      if (version === 2) {
        mime = ascii(b, p, 3) === "PNG" ? "image/png" : "image/jpeg";
        p += 3;
      } else {
        while (b[p]) mime += String.fromCharCode(b[p++]);
        p++;
      }
      p++;   // the picture's type
      // The description ends in one zero, or two in UTF-16.
      if (encoding === 1 || encoding === 2) {
        while (p + 1 < body + size && (b[p] || b[p + 1])) p += 2;
        p += 2;
      } else {
        while (p < body + size && b[p]) p++;
        p++;
      }
      return { mime, bytes: b.subarray(p, body + size) };
    }
    at = body + size;
  }
  return null;
}

function flacFilePicture(b) {
  if (ascii(b, 0, 4) !== "fLaC") return null;
  for (let at = 4; at + 4 <= b.length;) {
    const type = b[at] & 0x7f, last = b[at] & 0x80, length = (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
    if (type === 6) return flacPicture(b, at + 4);
    if (last) break;
    at += 4 + length;
  }
  return null;
}

// MP4: moov/udta/meta/ilst/covr/data, the picture after the data atom's 8 bytes of type and locale.
function mp4Picture(b) {
  if (ascii(b, 4, 4) !== "ftyp") return null;
  const path = ["moov", "udta", "meta", "ilst", "covr", "data"];
  let start = 0, end = b.length, depth = 0;
  while (depth < path.length) {
    let found = false;
    for (let at = start; at + 8 <= end;) {
      const size = be32(b, at), type = ascii(b, at + 4, 4);
      if (size < 8) return null;
      if (type === path[depth]) {
        start = at + 8 + (type === "meta" ? 4 : 0);   // meta is a full atom: version and flags first
        end = at + size;
        found = true;
        break;
      }
      at += size;
    }
    if (!found) return null;
    depth++;
  }
  const kind = be32(b, start) & 0xffffff;   // 13 JPEG, 14 PNG
  return { mime: kind === 14 ? "image/png" : "image/jpeg", bytes: b.subarray(start + 8, end) };
}

// Ogg (Vorbis or Opus): the second packet of the first stream holds the comments, one of them
// METADATA_BLOCK_PICTURE=base64 of a FLAC picture block.
function oggPicture(b) {
  if (ascii(b, 0, 4) !== "OggS") return null;
  const packets = [];
  let packet = [];
  for (let at = 0; packets.length < 2 && at + 27 <= b.length && ascii(b, at, 4) === "OggS";) {
    const segments = b[at + 26];
    let data = at + 27 + segments;
    for (let s = 0; s < segments && packets.length < 2; s++) {
      const lace = b[at + 27 + s];
      packet.push(b.subarray(data, data + lace));
      data += lace;
      if (lace < 255) {
        const whole = new Uint8Array(packet.reduce((n, part) => n + part.length, 0));
        let offset = 0;
        for (const part of packet) {
          whole.set(part, offset);
          offset += part.length;
        }
        packets.push(whole);
        packet = [];
      }
    }
    at = data;
  }
  if (packets.length < 2) return null;
  const c = packets[1];
  let at = ascii(c, 0, 8) === "OpusTags" ? 8 : ascii(c, 1, 6) === "vorbis" ? 7 : -1;
  if (at < 0) return null;
  at += 4 + le32(c, at);   // the vendor
  const count = le32(c, at);
  at += 4;
  for (let i = 0; i < count && at + 4 <= c.length; i++) {
    const length = le32(c, at);
    const text = new TextDecoder().decode(c.subarray(at + 4, at + 4 + length));
    at += 4 + length;
    const equals = text.indexOf("=");
    if (text.slice(0, equals).toUpperCase() === "METADATA_BLOCK_PICTURE") {
      const block = Uint8Array.from(atob(text.slice(equals + 1)), (ch) => ch.charCodeAt(0));
      return flacPicture(block, 0);
    }
  }
  return null;
}

// The cover a song file carries, as a blob, or null. Only the file's start is read: the tags
// lie before the sound in each of these formats (an MP4's moov may lie after it: then the
// whole file is read).
pictures.coverOf = async (file) => {
  let bytes = new Uint8Array(await file.slice(0, 16 << 20).arrayBuffer());
  let found = id3Picture(bytes) || flacFilePicture(bytes) || oggPicture(bytes);
  if (!found && ascii(bytes, 4, 4) === "ftyp") {
    found = mp4Picture(bytes);
    if (!found && file.size > bytes.length) found = mp4Picture(new Uint8Array(await file.arrayBuffer()));
  }
  return found && found.bytes.length ? new Blob([found.bytes], { type: found.mime }) : null;
};

// The song's cover onto the sphere when asked for; without one the sphere keeps its own.
async function takeCover(file) {
  const wanted = document.getElementById("use-cover");
  if (!wanted || !wanted.checked) return;
  let cover = null;
  try {
    cover = await pictures.coverOf(file);
  } catch (error) {
    cover = null;
  }
  if (cover) await apply(PLACE.sphere, cover, `the cover of ${file.name}`);
  else {
    await apply(PLACE.sphere, null, "");
    tell(`${file.name} carries no cover art; the sphere keeps its own`);
  }
}

function wirePictures() {
  const bar = document.getElementById("bar");
  const picker = document.getElementById("pick-song");   // the button that opens the chooser
  const chooser = document.getElementById("song-file");
  if (bar && picker && chooser) {
    const label = document.createElement("label");
    label.className = "cover-choice";
    const box = document.createElement("input");
    box.type = "checkbox";
    box.id = "use-cover";
    label.append(box, " Cover on the sphere");
    label.title = "The song's own cover art on the sphere; drop a picture on the page for the sphere (Shift: the sky)";
    picker.after(label);
    // Before the page's own handler, which takes the file and clears the picker.
    chooser.addEventListener("change", (event) => {
      const file = event.target.files && event.target.files[0];
      if (file) pictures.pending = pictures.pending.then(() => takeCover(file));
    }, true);
  }
  // A dropped picture is the page's to keep, not a song to play; a dropped song also gives its cover.
  window.addEventListener("drop", (event) => {
    const file = event.dataTransfer && event.dataTransfer.files[0];
    if (!file) return;
    if (looksLikePicture(file)) {
      event.preventDefault();
      event.stopImmediatePropagation();
      const stage = document.getElementById("stage");
      if (stage) stage.classList.remove("dropping");
      pictures.set(event.shiftKey ? PLACE.sky : PLACE.sphere, file, file.name);
    } else {
      pictures.pending = pictures.pending.then(() => takeCover(file));
    }
  }, true);
}

if (!new URLSearchParams(location.search).get("selftest")) wirePictures();
