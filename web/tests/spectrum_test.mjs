// The page's spectrum (PFFFT in the page's WebAssembly, the player's own analysis code around
// it) against the contract and against the native player's bytes (FFTW) for the same samples.
//   VORTHANE_WEB_DIST              the built page (build-web/dist)
//   VORTHANE_SPECTRUM_REFERENCE    the native program that writes the reference cases
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";

const WINDOW = 1152, BINS = 576;
const dist = process.env.VORTHANE_WEB_DIST;
const scratch = mkdtempSync(join(tmpdir(), "vorthane-spectrum-"));
let vorthane, samplesAt, binsAt;

// The page's bytes for one window of samples.
function pageSpectrum(samples) {
  vorthane.HEAPF32.set(samples, samplesAt >> 2);
  assert.equal(vorthane._vorthaneSpectrum(samplesAt, binsAt), 0);
  return vorthane.HEAPU8.slice(binsAt, binsAt + BINS);
}

function sine(bin, amplitude) {
  return Float32Array.from({ length: WINDOW }, (_, i) => amplitude * Math.sin((2 * Math.PI * bin * i) / WINDOW));
}

before(async () => {
  const require = createRequire(import.meta.url);
  const createVorthane = require(join(dist, "vorthane.js"));
  // Node's fetch takes no file paths: the program is handed over as bytes.
  vorthane = await createVorthane({ wasmBinary: readFileSync(join(dist, "vorthane.wasm")) });
  samplesAt = vorthane._malloc(4 * WINDOW);
  binsAt = vorthane._malloc(BINS);
});

after(() => rmSync(scratch, { recursive: true, force: true }));

test("the contract: a sine at a bin centre reads back its level, silence is 0", () => {
  const cases = [
    // [bin, amplitude, the byte at that bin]: 20 log10(a) mapped from -60..0 dB onto 0..255
    [10, 1.0, 255], [10, 0.5, 229], [100, 0.1, 170], [300, 0.01, 85], [575, 0.001, 0], [1, 0.5, 229],
  ];
  for (const [bin, amplitude, expected] of cases) {
    const bytes = pageSpectrum(sine(bin, amplitude));
    assert.equal(bytes[bin], expected, `bin ${bin} at amplitude ${amplitude}`);
    // Periodic Hann: the neighbours hold half the amplitude (6 dB less), the rest nothing.
    if (bin > 2 && bin < 570 && amplitude >= 0.1) {
      assert.ok(Math.abs(bytes[bin - 1] - Math.round(255 * (20 * Math.log10(amplitude / 2) + 60) / 60)) <= 1);
      assert.equal(bytes[bin + 3], 0);
    }
  }
  assert.ok(pageSpectrum(new Float32Array(WINDOW)).every((byte) => byte === 0));
});

test("the page's bytes agree with the native player's for every demo frame and the edge signals", () => {
  const file = join(scratch, "reference.bin");
  execFileSync(process.env.VORTHANE_SPECTRUM_REFERENCE, [file]);
  const data = readFileSync(file);
  const caseBytes = 4 * WINDOW + BINS;
  assert.equal(data.length % caseBytes, 0);
  const cases = data.length / caseBytes;
  let differing = 0, largest = 0, casesDiffering = 0;
  const histogram = new Map();
  for (let c = 0; c < cases; c++) {
    const offset = c * caseBytes;
    const samples = new Float32Array(data.buffer.slice(data.byteOffset + offset, data.byteOffset + offset + 4 * WINDOW));
    const native = data.subarray(offset + 4 * WINDOW, offset + caseBytes);
    const ours = pageSpectrum(samples);
    let here = 0;
    for (let k = 0; k < BINS; k++) {
      const difference = Math.abs(ours[k] - native[k]);
      if (!difference) continue;
      here++;
      largest = Math.max(largest, difference);
      histogram.set(difference, (histogram.get(difference) || 0) + 1);
    }
    differing += here;
    if (here) casesDiffering++;
  }
  const total = cases * BINS;
  console.log(`spectrum: ${cases} windows, ${total} bytes; ${differing} differ (${((100 * differing) / total).toFixed(4)}%) ` +
    `in ${casesDiffering} windows, by at most ${largest} (${[...histogram].map(([d, n]) => `${n} by ${d}`).join(", ") || "none"})`);
  assert.ok(cases > 3600, "the demo track's 1800 frames in both channels, and the signals");
  // Two FFTs round differently in the last bits; a byte may step across a rounding edge, never further.
  assert.ok(largest <= 1, `a byte differs by ${largest}`);
  assert.ok(differing / total < 1e-3, `${differing} of ${total} bytes differ`);
});
