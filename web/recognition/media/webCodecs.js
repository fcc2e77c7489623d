// Frames decoded one by one through one WebCodecs audio decoder: for AAC the web engine cannot
// be handed as ADTS. Slower than the engine's own decoder here (several milliseconds a frame).

// Frames handed to the decoder and not yet decoded, at most.
const DECODE_QUEUE = 48;

// The mean of the channels of one decoded piece. Copied out interleaved: the web engine here
// fails on a copy of a single plane.
function mixDown(audio) {
  const n = audio.numberOfFrames;
  const channels = audio.numberOfChannels;
  const all = new Float32Array(n * channels);
  audio.copyTo(all, { planeIndex: 0, format: 'f32' });
  if (channels === 1) return all;
  const out = new Float32Array(n);
  for (let i = 0, at = 0; i < n; i++) {
    let sum = 0;
    for (let c = 0; c < channels; c++) sum += all[at++];
    out[i] = sum / channels;
  }
  return out;
}

// Decodes the frames with one decoder, yielding {rate, samples} (mono) as they come out, with
// no more than a few dozen frames under way.
export async function* decodeFrames(config, frames, signal) {
  const ready = [];
  let failure = null;
  let wake = null;
  const poke = () => {
    const w = wake;
    wake = null;
    w?.();
  };
  const decoder = new AudioDecoder({
    output(audio) {
      try {
        ready.push({ rate: audio.sampleRate, samples: mixDown(audio) });
      } catch (e) {
        failure ??= e;
      } finally {
        audio.close();
      }
      poke();
    },
    error(e) {
      failure ??= e;
      poke();
    },
  });
  decoder.addEventListener?.('dequeue', poke);
  const progress = () =>
    new Promise((resolve) => {
      wake = resolve;
      setTimeout(poke, 20);
    });
  try {
    decoder.configure(config);
    for await (const frame of frames()) {
      if (signal?.aborted || failure) break;
      decoder.decode(new EncodedAudioChunk({ type: 'key', ...frame }));
      while (decoder.decodeQueueSize > DECODE_QUEUE && !failure) await progress();
      while (ready.length) yield ready.shift();
    }
    if (!failure && !signal?.aborted) await decoder.flush();
    if (failure) throw failure;
    while (ready.length) yield ready.shift();
  } finally {
    if (decoder.state !== 'closed') decoder.close();
  }
}

// Whether this engine has a WebCodecs decoder for the configuration.
export const decodable = async (config) => {
  if (typeof AudioDecoder === 'undefined') return false;
  try {
    return (await AudioDecoder.isConfigSupported(config)).supported;
  } catch (_) {
    return false;
  }
};
