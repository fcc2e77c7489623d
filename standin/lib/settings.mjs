// The installation settings of the program (config/settings.json), read once: the stand-ins
// serve at the addresses they name.
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

export const repositoryRoot = resolve(import.meta.dirname, '..', '..');
export const settings = JSON.parse(readFileSync(join(repositoryRoot, 'config', 'settings.json'), 'utf8'));
