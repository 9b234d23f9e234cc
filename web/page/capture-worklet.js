// Captured sound (a microphone, a tab) on the audio thread: each block's first two channels go
// to the page as they arrive; a mono input is its own second channel. Nothing is played.
class VorthaneCapture extends AudioWorkletProcessor {
  process(inputs) {
    const input = inputs[0];
    if (input && input.length > 0) {
      const left = input[0];
      const right = input.length > 1 ? input[1] : input[0];
      this.port.postMessage([left.slice(), right.slice()]);
    }
    return true;
  }
}
registerProcessor("vorthane-capture", VorthaneCapture);
