// Reading a local file a slice at a time, and the byte helpers the container readers share.

// How much of a file one read takes at most.
export const READ_PIECE = 1024 * 1024;

export const readSlice = (file, start, end) =>
  file
    .slice(start, end)
    .arrayBuffer()
    .then((b) => new Uint8Array(b));

export const ascii = (bytes, at, n) => String.fromCharCode(...bytes.subarray(at, at + n));

export const concat = (arrays) => {
  const out = new Uint8Array(arrays.reduce((n, a) => n + a.length, 0));
  let at = 0;
  for (const a of arrays) {
    out.set(a, at);
    at += a.length;
  }
  return out;
};
