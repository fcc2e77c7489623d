// A JSON document on disk that stand-in services keep their state in. Every save writes a
// temporary file beside it, flushes it and renames it over the old one, so a crash mid-write
// leaves either the old or the new document, never half of one.
import { closeSync, existsSync, fsyncSync, mkdirSync, openSync, readFileSync, renameSync, writeSync } from 'node:fs';
import { dirname } from 'node:path';

export function readJsonFile(file, fallback) {
  if (!existsSync(file)) return fallback;
  const text = readFileSync(file, 'utf8');
  try {
    return JSON.parse(text);
  } catch (e) {
    // A damaged document is kept aside for a person to look at, never overwritten.
    const aside = `${file}.damaged-${Date.now()}`;
    renameSync(file, aside);
    console.warn(`stand-in: ${file} was not valid JSON (${e.message}); kept as ${aside}`);
    return fallback;
  }
}

let sequence = 0;

export function writeJsonFileAtomic(file, value) {
  mkdirSync(dirname(file), { recursive: true });
  const temp = `${file}.${process.pid}.${++sequence}.tmp`;
  const fd = openSync(temp, 'wx', 0o600);
  try {
    writeSync(fd, `${JSON.stringify(value, null, 1)}\n`);
    fsyncSync(fd);
  } finally {
    closeSync(fd);
  }
  renameSync(temp, file);
  // The rename itself is durable once the folder is flushed.
  const dir = openSync(dirname(file), 'r');
  try {
    fsyncSync(dir);
  } finally {
    closeSync(dir);
  }
}
