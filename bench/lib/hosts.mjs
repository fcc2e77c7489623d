// What the benchmarks share: the bare WebKitGTK host they compare the program with, and the
// CPU time of a running host with all its web-engine processes.
import { execFileSync } from 'node:child_process';
import { readFileSync, renameSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { root, startApp } from '../../e2e/lib/harness.mjs';

export const bareHost = join(tmpdir(), 'vlm-bare-host');

// Built into a file of its own first, so that two benchmarks building it at once never run
// a half-written host.
export function buildBareHost() {
  const partial = `${bareHost}.${process.pid}`;
  execFileSync('sh', ['-c', `gcc -O2 -o ${partial} ${join(root, 'bench', 'bare_host.c')} $(pkg-config --cflags --libs webkit2gtk-4.1)`]);
  renameSync(partial, bareHost);
  return bareHost;
}

// The bare host showing `url`, driven through WebKitWebDriver like the program.
export function startBare(url, env = {}) {
  return startApp({ program: bareHost, args: [url], waitForPage: false, env: { BARE_HOST_AUTOMATION: '1', ...env } });
}

function children(pid) {
  try {
    return execFileSync('pgrep', ['-P', String(pid)], { encoding: 'utf8' })
      .split('\n')
      .filter(Boolean)
      .map(Number);
  } catch (_) {
    return [];
  }
}

// Every process below the driver: the host and the web engine's helpers it started.
function tree(pid) {
  return children(pid).flatMap((c) => [c, ...tree(c)]);
}

const TICKS = 100; // clock ticks a second on Linux

function cpuSeconds(pid) {
  try {
    // The command name may hold blanks; the fields after it are fixed.
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(fields[11]) + Number(fields[12])) / TICKS;
  } catch (_) {
    return null; // gone meanwhile
  }
}

// {native, web} resident memory in MB of a host started by startApp: the program's own process
// and the web engine's content process; `peak` gives the high-water marks instead.
export function memoryMb(app, { peak = false } = {}) {
  const field = peak ? 'VmHWM' : 'VmRSS';
  const out = { native: 0, web: 0 };
  for (const pid of tree(app.driver.pid)) {
    try {
      const status = readFileSync(`/proc/${pid}/status`, 'utf8');
      const name = /^Name:\s*(.*)$/m.exec(status)[1];
      const mb = Number(new RegExp(`${field}:\\s*(\\d+)`).exec(status)?.[1] ?? 0) / 1024;
      if (/^WebKitWebProces/.test(name)) out.web = Math.max(out.web, mb);
      else if (!/^WebKit|^WebDriver/.test(name)) out.native = Math.max(out.native, mb);
    } catch (_) {
      // gone meanwhile
    }
  }
  return out;
}

// CPU use of a host started by startApp over `ms` milliseconds, in percent of one core.
export async function cpuPercent(app, ms) {
  const pids = tree(app.driver.pid);
  const before = pids.map(cpuSeconds);
  const t0 = process.hrtime.bigint();
  await new Promise((r) => setTimeout(r, ms));
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  const used = pids.reduce((sum, pid, i) => {
    const after = cpuSeconds(pid);
    return after === null || before[i] === null ? sum : sum + after - before[i];
  }, 0);
  return (100 * used) / seconds;
}

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// median, p95 and max of a sample, in its own unit.
export function quantiles(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { median: at(0.5), p95: at(0.95), max: s.at(-1), n: s.length };
}

export const describe = (q, unit = 'ms') =>
  `median ${q.median.toFixed(1)} ${unit}, p95 ${q.p95.toFixed(1)} ${unit}, max ${q.max.toFixed(1)} ${unit} (n=${q.n})`;
