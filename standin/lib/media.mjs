// Long test media made with ffmpeg.
import { execFileSync } from 'node:child_process';

// A 220 Hz tone with pink noise over it, stereo at 44.1 kHz, `seconds` long, encoded with
// `codecArgs` into `out`: every stretch of the file differs from every other.
export function toneWithNoise(out, seconds, codecArgs) {
  execFileSync('ffmpeg', [
    '-v',
    'error',
    '-y',
    '-f',
    'lavfi',
    '-i',
    `sine=frequency=220:sample_rate=44100:duration=${seconds}`,
    '-f',
    'lavfi',
    '-i',
    `anoisesrc=color=pink:sample_rate=44100:duration=${seconds}:amplitude=0.05`,
    '-filter_complex',
    '[0:a][1:a]amerge=inputs=2[a]',
    '-map',
    '[a]',
    '-ac',
    '2',
    ...codecArgs,
    out,
  ]);
  return out;
}
