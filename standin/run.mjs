// `make run`: starts the local stand-in services, then the program; stops the services when
// the program is gone for good and passes on its exit status. A program that starts itself again
// (an installed update: the new executable is started by the old one, which then ends) keeps the
// services until the program it started ends in turn.
import { spawn } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, readlinkSync, realpathSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const here = import.meta.dirname;

// The process group of a process (the fifth field of its stat line, after the command in
// parentheses), or null when it is gone.
function processGroup(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[2]);
  } catch (_) {
    return null;
  }
}

function executableOf(pid) {
  try {
    return readlinkSync(`/proc/${pid}/exe`);
  } catch (_) {
    return null;
  }
}

// A process other than `gone` that runs `program` in this runner's process group: the program
// started again by the one that ended (it keeps the group it was started in).
export function restartedProgram(program, gone) {
  const group = processGroup(process.pid);
  const path = realpathSync(program);
  for (const entry of readdirSync('/proc')) {
    const pid = Number(entry);
    if (!Number.isInteger(pid) || pid === gone || pid === process.pid) continue;
    if (processGroup(pid) === group && alive(pid) && executableOf(pid) === path) return pid;
  }
  return null;
}

// Whether a process runs still: one that has ended but is not yet reaped (its parent, the program
// that started it, is gone, and nobody may reap it soon) counts as ended.
const alive = (pid) => {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return !'ZX'.includes(stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3));
  } catch (_) {
    return false;
  }
};

// Runs the program until it is gone for good, then stops the services; resolves with the exit
// status to pass on (that of the first run: a started-again program is not this runner's child, so
// its own status cannot be read, and 0 is given when it ends).
export async function runProgram(program, { services = [], args = [], pollMs = 250, log = (t) => console.error(t) } = {}) {
  let current = null;
  const forward = (sig) => current && alive(current) && process.kill(current, sig);
  const handlers = ['SIGINT', 'SIGTERM'].map((sig) => [sig, () => forward(sig)]);
  for (const [sig, h] of handlers) process.on(sig, h);
  try {
    const child = spawn(program, args, { stdio: 'inherit' });
    current = child.pid;
    const status = await new Promise((res, rej) => {
      child.on('error', rej);
      child.on('exit', (code, signal) => res(code ?? (signal ? 1 : 0)));
    });
    // The process list is read as processes come and go: it is read again for a while before the
    // program counts as gone for good.
    const lookForRestart = async (gone) => {
      for (let tries = 0; tries < 20; tries++) {
        const found = restartedProgram(program, gone);
        if (found) return found;
        await new Promise((r) => setTimeout(r, 50));
      }
      return null;
    };
    let ended = child.pid;
    for (let next = await lookForRestart(ended); next; next = await lookForRestart(ended)) {
      current = next;
      log(`run: the program started again (process ${next}); the stand-in services stay`);
      while (alive(next)) await new Promise((r) => setTimeout(r, pollMs));
      ended = next;
    }
    return current === child.pid ? status : 0;
  } finally {
    for (const [sig, h] of handlers) process.off(sig, h);
    for (const s of services) await s.stop?.();
  }
}

// Each stand-in service is a module under services/ exporting start(options) -> { stop() };
// options.program names the program being run; options.verifyKey is the vendor stand-in's check of
// the recognition keys it grants.
async function startServices(program) {
  const services = [];
  const folder = join(here, 'services');
  if (!existsSync(folder)) return services;
  const vendor = existsSync(join(folder, 'vendor.mjs')) ? await import(join(folder, 'vendor.mjs')) : null;
  const verifyKey = vendor?.isValidApiKey;
  for (const name of readdirSync(folder)
    .filter((f) => f.endsWith('.mjs') && !f.endsWith('.test.mjs'))
    .sort()) {
    const mod = await import(join(folder, name));
    if (typeof mod.start === 'function') services.push(await mod.start({ program, verifyKey }));
  }
  return services;
}

if (process.argv[1] && import.meta.url === pathToFileURL(resolve(process.argv[1])).href) {
  const args = process.argv.slice(process.argv.indexOf('--') + 1);
  const program = resolve(args[0] || join(here, '..', 'build', 'vlm_rec'));
  const services = await startServices(program);
  process.exit(await runProgram(program, { services }));
}
