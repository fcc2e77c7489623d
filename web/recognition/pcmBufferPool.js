// A first-in first-out queue of PCM chunks (Int16Array) between the microphone and the send
// controller. A pop takes whole chunks only, as many as fit into its byte limit.
export class PcmBufferPool {
  constructor() {
    this.pcmChunks = [];
  }

  push(chunk) {
    if (!chunk || chunk.length === 0) return;
    this.pcmChunks.push(chunk);
  }

  // A new Int16Array of the chunks taken, or undefined when the queue is empty or its head
  // alone is larger than the limit (the head then stays).
  pop(limit = 6400) {
    let bytes = 0;
    let count = 0;
    let samples = 0;
    for (const chunk of this.pcmChunks) {
      if (bytes + chunk.length * 2 > limit) break;
      bytes += chunk.length * 2;
      samples += chunk.length;
      count += 1;
    }
    if (count === 0) return undefined;
    const out = new Int16Array(samples);
    let at = 0;
    for (const chunk of this.pcmChunks.splice(0, count)) {
      out.set(chunk, at);
      at += chunk.length;
    }
    return out;
  }

  getSize() {
    return this.pcmChunks.length;
  }

  waitForEmpty() {
    return new Promise((resolve) => {
      const check = () => {
        if (this.pcmChunks.length === 0) resolve();
        else setTimeout(check, 100);
      };
      check();
    });
  }

  clear() {
    this.pcmChunks = [];
  }
}
