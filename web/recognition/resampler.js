// A streaming sample-rate converter for one channel: windowed-sinc interpolation on the exact
// rational grid between the two rates, so that a long recording converted piece by piece gives
// the same samples as converted at once, with no seam where one piece ends and the next begins.
// Output sample n stands at input position n * from / to (no delay); the output of an input of
// N samples is N * to / from samples long, rounded.
import { sampleTo16 } from './protocol.js';

// The filter: a sinc cut off at 0.97 of the lower rate's Nyquist frequency, 32 of its zero
// crossings long (about 90 taps from 44.1 kHz), under a Kaiser window of beta 9; the usual
// choice of audio converters, which keeps the band below the cut-off flat within a step of a
// 16-bit sample and the band above it far down.
const ZERO_CROSSINGS = 32;
const KAISER_BETA = 9;
const CUTOFF = 0.97;

const gcd = (a, b) => (b ? gcd(b, a % b) : a);

function besselI0(x) {
  let sum = 1;
  let term = 1;
  for (let k = 1; k < 50; k++) {
    term *= (x / (2 * k)) ** 2;
    sum += term;
    if (term < 1e-12 * sum) break;
  }
  return sum;
}

export class Resampler {
  constructor(fromRate, toRate = 16000) {
    if (!(fromRate > 0) || !(toRate > 0)) throw new Error(`sample rate ${fromRate} cannot be converted`);
    const g = gcd(Math.round(fromRate), Math.round(toRate));
    this.step = Math.round(fromRate) / g; // input advance per output, in 1/phases
    this.phases = Math.round(toRate) / g;
    this.identity = this.step === this.phases;
    const fc = CUTOFF * Math.min(1, toRate / fromRate);
    const taps = Math.ceil(ZERO_CROSSINGS / fc);
    // Taps k = 0 .. taps-1 weigh input i - before + k for an output at i + p / phases.
    this.before = Math.floor((taps - 1) / 2);
    this.after = taps - 1 - this.before;
    this.taps = taps;
    this.table = new Float32Array(this.identity ? 0 : this.phases * taps);
    const i0beta = besselI0(KAISER_BETA);
    for (let p = 0; p < (this.identity ? 0 : this.phases); p++) {
      const frac = p / this.phases;
      let sum = 0;
      const row = new Float64Array(taps);
      for (let k = 0; k < taps; k++) {
        const t = k - this.before - frac;
        const r = (2 * t) / taps;
        const window = besselI0(KAISER_BETA * Math.sqrt(Math.max(0, 1 - r * r))) / i0beta;
        const x = Math.PI * fc * t;
        row[k] = (x === 0 ? 1 : Math.sin(x) / x) * window;
        sum += row[k];
      }
      for (let k = 0; k < taps; k++) this.table[p * taps + k] = row[k] / sum;
    }
    this.half = Math.max(this.before, this.after);
    // Input kept for the outputs still to come; buffer[0] is input sample `bufferStart`.
    this.buffer = new Float32Array(this.half);
    this.bufferStart = -this.half; // before the first sample
    this.bufferLength = this.half;
    this.inputCount = 0;
    this.outputCount = 0;
    this.primed = false;
  }

  // The outputs that the input so far allows, as 16-bit samples.
  push(input) {
    if (this.identity) {
      this.inputCount += input.length;
      this.outputCount += input.length;
      const out = new Int16Array(input.length);
      for (let i = 0; i < input.length; i++) out[i] = sampleTo16(input[i]);
      return out;
    }
    this.#append(input);
    this.inputCount += input.length;
    if (!this.primed) {
      if (this.inputCount <= this.half) return new Int16Array(0);
      this.#prime();
    }
    return this.#convert(this.bufferStart + this.bufferLength);
  }

  // Before the first sample the sound is taken as its mirror image, so that the first outputs
  // are not drawn toward silence; done once the first samples are all there, so that it does
  // not depend on how the input is cut.
  #prime() {
    this.primed = true;
    const last = this.inputCount - 1;
    for (let j = 1; j <= this.half; j++) this.buffer[this.half - j] = last > 0 ? this.buffer[this.half + Math.min(j, last)] : 0;
  }

  // The last outputs.
  flush() {
    if (this.identity) return new Int16Array(0);
    if (!this.primed) this.#prime();
    // After the last sample the sound is its mirror image too.
    const tail = new Float32Array(this.half + 1);
    const last = this.bufferLength - 1;
    for (let i = 0; i < tail.length; i++) tail[i] = last >= 0 ? this.buffer[Math.max(0, last - i)] : 0;
    this.#append(tail);
    const total = Math.round((this.inputCount * this.phases) / this.step);
    return this.#convert(this.bufferStart + this.bufferLength, total);
  }

  #append(input) {
    const need = this.bufferLength + input.length;
    if (need > this.buffer.length) {
      const grown = new Float32Array(Math.max(need, this.buffer.length * 2));
      grown.set(this.buffer.subarray(0, this.bufferLength));
      this.buffer = grown;
    }
    this.buffer.set(input, this.bufferLength);
    this.bufferLength += input.length;
  }

  // Outputs whose taps all lie before input `end`, up to `limit` outputs in all.
  #convert(end, limit = Infinity) {
    const { step, phases, taps, table } = this;
    // Output n needs inputs up to floor(n * step / phases) + after, all before `end`.
    const last = Math.min(limit, Math.ceil(((end - this.after) * phases) / step));
    const count = Math.max(0, last - this.outputCount);
    const out = new Int16Array(count);
    const buf = this.buffer;
    let n = this.outputCount;
    for (let o = 0; o < count; o++, n++) {
      const pos = n * step;
      const i = Math.floor(pos / phases);
      const p = pos - i * phases;
      const first = i - this.before - this.bufferStart;
      const row = p * taps;
      let acc = 0;
      for (let k = 0; k < taps; k++) acc += buf[first + k] * table[row + k];
      out[o] = sampleTo16(acc);
    }
    this.outputCount = n;
    // Keep only the inputs the next output needs.
    const keepFrom = Math.floor((n * step) / phases) - this.before;
    const drop = Math.min(this.bufferLength, Math.max(0, keepFrom - this.bufferStart));
    if (drop > 0) {
      this.buffer.copyWithin(0, drop, this.bufferLength);
      this.bufferLength -= drop;
      this.bufferStart += drop;
    }
    return out;
  }
}
