// ADTS headers for raw AAC frames, so that the web engine's decoder takes them a stretch at a time.

const AAC_RATES = [96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350];

// What an ADTS header needs from the decoder configuration of an AAC track, or null for one it
// cannot describe (an explicit rate, a channel layout of its own, an object type beyond HE-AAC).
export function adtsFormat(specific) {
  if (!specific || specific.length < 2) return null;
  const type = specific[0] >> 3;
  const rateIndex = ((specific[0] & 7) << 1) | (specific[1] >> 7);
  const channels = (specific[1] >> 3) & 15;
  if (rateIndex > 12 || channels === 0 || channels > 7) return null;
  // HE-AAC goes as its core, low-complexity stream; the decoder finds the rest.
  const profile = type >= 1 && type <= 4 ? type - 1 : type === 5 || type === 29 ? 1 : -1;
  return profile < 0 ? null : { profile, rateIndex, channels, rate: AAC_RATES[rateIndex] };
}

export function withAdtsHeader({ profile, rateIndex, channels }, raw) {
  const length = raw.length + 7;
  const out = new Uint8Array(length);
  out[0] = 0xff;
  out[1] = 0xf1; // MPEG-4, no checksum
  out[2] = (profile << 6) | (rateIndex << 2) | (channels >> 2);
  out[3] = ((channels & 3) << 6) | (length >> 11);
  out[4] = (length >> 3) & 0xff;
  out[5] = ((length & 7) << 5) | 0x1f;
  out[6] = 0xfc;
  out.set(raw, 7);
  return out;
}
