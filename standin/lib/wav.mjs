// WAV files of 16-bit PCM: the one writer of their header for the stand-ins and the tests.

// The 44-byte header of a WAV file holding `dataBytes` bytes of 16-bit PCM.
export function wavHeader(dataBytes, { rate = 16000, channels = 1 } = {}) {
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'latin1');
  header.writeUInt32LE(36 + dataBytes, 4);
  header.write('WAVEfmt ', 8, 'latin1');
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(channels, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * channels * 2, 28);
  header.writeUInt16LE(channels * 2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36, 'latin1');
  header.writeUInt32LE(dataBytes, 40);
  return header;
}

// A WAV file of the 16-bit PCM `pcm` (interleaved when there are several channels).
export function pcmToWav(pcm, { rate = 16000, channels = 1 } = {}) {
  return Buffer.concat([wavHeader(pcm.length, { rate, channels }), pcm]);
}
