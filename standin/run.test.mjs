// The runner of `make run` against a real program that starts itself again, as an installed update
// does: the services stay while the started-again program runs and stop once it ends; a program
// that just ends stops them at once with its own exit status.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { runProgram } from './run.mjs';
import { waitFor } from '../e2e/lib/harness.mjs';

const work = mkdtempSync(join(tmpdir(), 'vlm-run-'));
test.after(() => rmSync(work, { recursive: true, force: true }));

// Started with the file RESTARTS holding a count n > 0, it writes n - 1 there, starts itself again
// and ends with status 3; at 0 it writes its process id to PID and ends once the file STOP exists,
// with status STATUS (or after a minute).
const source = `
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
extern char **environ;
int main(int argc, char **argv) {
  FILE *f = fopen(getenv("RESTARTS"), "r");
  int n = 0;
  if (f) { fscanf(f, "%d", &n); fclose(f); }
  if (n > 0) {
    f = fopen(getenv("RESTARTS"), "w"); fprintf(f, "%d", n - 1); fclose(f);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], 0, 0, argv, environ) != 0) return 9;
    return 3;
  }
  f = fopen(getenv("PID"), "w"); fprintf(f, "%d", (int)getpid()); fclose(f);
  // Never longer than a minute, should a test leave it behind.
  for (int waited = 0; access(getenv("STOP"), F_OK) != 0 && waited < 3000; ++waited) usleep(20000);
  return atoi(getenv("STATUS"));
}
`;
writeFileSync(join(work, 'program.c'), source);
const program = join(work, 'program');
execFileSync('cc', ['-o', program, join(work, 'program.c')]);

function scenario(name, restarts, status) {
  const dir = mkdtempSync(join(work, `${name}-`));
  const files = { RESTARTS: join(dir, 'restarts'), PID: join(dir, 'pid'), STOP: join(dir, 'stop'), STATUS: String(status) };
  writeFileSync(files.RESTARTS, String(restarts));
  Object.assign(process.env, files);
  const stopped = [];
  const said = [];
  const services = [{ stop: async () => stopped.push('a') }, { stop: async () => stopped.push('b') }];
  const run = runProgram(program, { services, pollMs: 20, log: (t) => said.push(t) });
  return { files, stopped, said, run };
}

test('the services stay while the program started again runs, and stop when it ends', async () => {
  // Started again twice; the one in between may end before the runner has looked.
  const s = scenario('restart', 2, 5);
  const last = () => existsSync(s.files.PID) && readFileSync(s.files.PID, 'utf8');
  await waitFor(() => last() && s.said.some((line) => line.includes(`process ${last()})`)), {
    timeout: 20000,
    what: 'the runner to follow the program started again',
  });
  assert.deepEqual(s.stopped, []);
  writeFileSync(s.files.STOP, '');
  assert.equal(await s.run, 0);
  assert.deepEqual(s.stopped, ['a', 'b']);
});

test('a program that ends without starting again stops the services with its status', async () => {
  const s = scenario('once', 0, 7);
  await waitFor(() => existsSync(s.files.PID), { timeout: 20000, what: 'the program' });
  writeFileSync(s.files.STOP, '');
  assert.equal(await s.run, 7);
  assert.deepEqual(s.stopped, ['a', 'b']);
  assert.deepEqual(s.said, []);
});
