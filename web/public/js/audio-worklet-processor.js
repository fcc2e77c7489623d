// Runs on the audio rendering thread: every render quantum of the microphone's first channel
// goes to the page as 16-bit samples, {type: "pcm-data", data}.
class AudioWorkletRecorderProcessor extends AudioWorkletProcessor {
  constructor() {
    super();
    // The page sends nothing; anything that arrives is ignored.
    this.port.onmessage = () => {};
  }

  // Clamped to [-1, 1]; negative values times 32768, others times 32767, truncated toward
  // zero by the typed array's store; not-a-number gives 0.
  floatTo16BitPCM(input) {
    const out = new Int16Array(input.length);
    for (let i = 0; i < input.length; i++) {
      const s = Math.max(-1, Math.min(1, input[i]));
      out[i] = s < 0 ? s * 0x8000 : s * 0x7fff;
    }
    return out;
  }

  process(inputs) {
    const channel = inputs[0]?.[0];
    if (channel && channel.length > 0) {
      const data = this.floatTo16BitPCM(channel);
      this.port.postMessage({ type: 'pcm-data', data }, [data.buffer]);
    }
    return true;
  }
}

registerProcessor('audio-worklet-recorder-processor', AudioWorkletRecorderProcessor);
