// Starts the real program under Xvfb through WebKitWebDriver, one fresh data folder per run,
// and stops everything it started by process id.
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import net from 'node:net';
import { Session } from './webdriver.mjs';

export const root = resolve(import.meta.dirname, '../..');
// VLM_BINARY points the tests at another build of the program.
export const binary = process.env.VLM_BINARY ? resolve(process.env.VLM_BINARY) : join(root, 'build', 'vlm_rec');

const started = new Set();
let display = process.env.DISPLAY;

function track(child) {
  started.add(child);
  child.on('exit', () => started.delete(child));
  return child;
}

// The process ids of a process's children (none when it has none or is gone).
export function childrenOf(pid) {
  try {
    return execFileSync('pgrep', ['-P', String(pid)], { encoding: 'utf8' })
      .split('\n')
      .filter(Boolean)
      .map(Number);
  } catch (_) {
    return [];
  }
}

// The processor time (user and system, in clock ticks) the processes have used so far; a process
// that has gone counts nothing.
export function cpuTicks(pids) {
  let sum = 0;
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      sum += Number(fields[11]) + Number(fields[12]);
    } catch (_) {
      // gone
    }
  }
  return sum;
}

function killTree(pid, signal = 'SIGTERM') {
  // Children first: the driver starts the program.
  for (const c of childrenOf(pid)) killTree(c, signal);
  try {
    process.kill(pid, signal);
  } catch (_) {
    // already gone
  }
}

process.on('exit', () => {
  for (const child of started) if (child.pid) killTree(child.pid, 'SIGKILL');
});

export function freePort() {
  return new Promise((res, rej) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => res(port));
    });
    srv.on('error', rej);
  });
}

// A plain pause. Tests wait for conditions with waitFor(); a pause is for the few waits that are
// themselves what a test looks at (nothing happens for a while, a process runs before it is killed),
// and for bounding how long to wait for something that may never come.
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `fn` until it returns a true value (which it then returns) or `timeout` passes.
export async function waitFor(fn, { timeout = 10000, interval = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
}

// An X display for the program: the caller's, or an Xvfb of our own. Xvfb picks a free display
// number itself (-displayfd), so stale lock files of killed servers cannot get in the way.
export async function ensureDisplay() {
  if (display) return display;
  const xvfb = track(
    spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    }),
  );
  // The display lives as long as the tests need it; it must not keep the test process alive.
  xvfb.unref();
  const number = await new Promise((res, rej) => {
    let out = '';
    const timer = setTimeout(() => rej(new Error('could not start Xvfb')), 10000);
    xvfb.stdio[3].on('data', (d) => {
      out += d;
      if (out.includes('\n')) {
        clearTimeout(timer);
        res(out.trim());
      }
    });
    xvfb.on('exit', () => rej(new Error('Xvfb ended at start')));
  });
  xvfb.stdio[3].unref?.();
  xvfb.stdio[3].destroy();
  display = `:${number}`;
  return display;
}

// Removes a folder a run used; the web engine's helper processes may still be writing their
// caches for a moment after the program went, and a leftover temporary folder fails no test.
export async function removeQuietly(dir) {
  await waitFor(
    () => {
      rmSync(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
      return true;
    },
    { timeout: 10000, interval: 200, what: `${dir} to be removed` },
  ).catch(() => {});
}

export function freshDataDir() {
  return mkdtempSync(join(tmpdir(), 'vlm-e2e-'));
}

// Environment of the program for a data folder: its own XDG folders, automation on.
export function programEnv(dataDir, extra = {}) {
  return {
    ...process.env,
    DISPLAY: display,
    SHELL_AUTOMATION: '1',
    XDG_DATA_HOME: join(dataDir, 'data'),
    XDG_CONFIG_HOME: join(dataDir, 'config'),
    XDG_CACHE_HOME: join(dataDir, 'cache'),
    NO_AT_BRIDGE: '1',
    GTK_A11Y: 'none',
    ...extra,
  };
}

// Starts the program itself (not through the driver), as a second start from the desktop does:
// it hands its arguments to the window running on `dataDir` and ends. Resolves with its exit
// code, signal and error output; one that has not ended after 20 s is killed. `trace` names a
// file for an strace of the files it touches.
export function startDirectly(dataDir, args, { trace } = {}) {
  const env = programEnv(dataDir, { SHELL_AUTOMATION: '' });
  const [command, argv] = trace
    ? ['strace', ['-f', '-qq', '-e', 'trace=openat,open,creat,mkdir,mkdirat,unlink,unlinkat,rename,renameat2,execve', '-o', trace, binary, ...args]]
    : [binary, args];
  const child = spawn(command, argv, { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const timer = setTimeout(() => child.kill('SIGKILL'), 20000);
  return new Promise((res) =>
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      res({ code, signal, stderr });
    }),
  );
}

export class RunningApp {
  constructor(driver, session, dataDir, ownsDataDir, log) {
    this.driver = driver;
    this.session = session;
    this.dataDir = dataDir;
    this.ownsDataDir = ownsDataDir;
    this.log = log;
  }

  // Calls a command through the page's bridge: {ok: value} or {err: text}.
  async invoke(cmd, args = {}) {
    return this.session.executeAsync(
      `const [cmd, args, done] = arguments;
       window.__SHELL_INTERNALS__.invoke(cmd, args).then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ err: String(e) }));`,
      [cmd, args],
    );
  }

  // Records every delivery of an event in the page, for later reading with events().
  async record(event) {
    return this.session.executeAsync(
      `const [event, done] = arguments;
       window.__e2eEvents = window.__e2eEvents || {};
       window.__e2eEvents[event] = window.__e2eEvents[event] || [];
       window.__SHELL_INTERNALS__.listen(event, (e) => window.__e2eEvents[event].push(e)).then(() => done(true), (e) => done(String(e)));`,
      [event],
    );
  }

  async events(event) {
    return this.session.execute(`return (window.__e2eEvents && window.__e2eEvents[arguments[0]]) || [];`, [event]);
  }

  eval(script, args = []) {
    return this.session.execute(script, args);
  }

  async stop({ keepData = false } = {}) {
    // A program that has ended already (closed by its test) may leave the driver never answering:
    // the driver is waited for a while at most.
    if (this.session) await Promise.race([this.session.delete().catch(() => {}), sleep(5000)]);
    killTree(this.driver.pid, 'SIGTERM');
    await Promise.race([new Promise((r) => this.driver.once('exit', r)), sleep(3000)]);
    killTree(this.driver.pid, 'SIGKILL');
    // A program the test started itself (startAttachedApp) is no child of the driver.
    if (this.program) {
      killTree(this.program.pid, 'SIGTERM');
      await Promise.race([new Promise((r) => this.program.once('exit', r)), sleep(3000)]);
      killTree(this.program.pid, 'SIGKILL');
    }
    // The web engine's helper processes may still be writing their caches for a moment after
    // the program went; a leftover temporary folder is not a test failure.
    if (this.ownsDataDir && !keepData) await removeQuietly(this.dataDir);
  }
}

// Starts the program through WebKitWebDriver and waits until its page has the bridge.
// `program` and `args` start another WebKitGTK host instead (the benchmarks' bare host).
// `pageTimeout` bounds the wait for the first page: an upper bound only, long enough for a machine
// whose cores are all busy; a slower start (a program run under a tracer) gives more.
export async function startApp({ dataDir, env = {}, waitForPage = true, program = binary, args = [], pageTimeout = 60000 } = {}) {
  if (!existsSync(program)) throw new Error(`the program is not built: ${program}`);
  await ensureDisplay();
  const ownsDataDir = !dataDir;
  dataDir = dataDir || freshDataDir();
  const port = await freePort();
  const log = [];
  const driver = track(
    spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
      env: programEnv(dataDir, env),
      stdio: ['ignore', 'pipe', 'pipe'],
    }),
  );
  driver.stdout.on('data', (d) => log.push(d.toString()));
  driver.stderr.on('data', (d) => log.push(d.toString()));
  const base = `http://127.0.0.1:${port}`;
  await waitFor(async () => (await fetch(`${base}/status`)).ok, { timeout: 30000, what: 'WebKitWebDriver' });
  let session;
  try {
    session = await Session.create(base, { 'webkitgtk:browserOptions': { binary: program, args } });
  } catch (e) {
    killTree(driver.pid, 'SIGKILL');
    throw new Error(`${e.message}\n${log.join('')}`);
  }
  await session.setTimeouts({ script: 30000 });
  const app = new RunningApp(driver, session, dataDir, ownsDataDir, log);
  if (waitForPage) {
    try {
      await waitFor(() => session.execute('return document.readyState === "complete" && !!window.__SHELL_INTERNALS__;'), {
        timeout: pageTimeout,
        what: 'the page',
      });
    } catch (e) {
      // A driver left running would keep the test file from ever ending.
      await app.stop().catch(() => {});
      throw new Error(`${e.message}\n${log.join('')}`);
    }
  }
  return app;
}

// Starts the program itself, with the engine's remote inspector on a free port, and a driver
// that attaches to it there. The engine deletes a session whose page's web process went away;
// `app.reattach()` then opens a new session on the same program and its page as it is now.
export async function startAttachedApp({ dataDir, env = {}, pageTimeout = 60000 } = {}) {
  await ensureDisplay();
  const ownsDataDir = !dataDir;
  dataDir = dataDir || freshDataDir();
  const log = [];
  const inspector = await freePort();
  const program = track(
    spawn(binary, [], { env: programEnv(dataDir, { WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}`, ...env }), stdio: ['ignore', 'pipe', 'pipe'] }),
  );
  program.stdout.on('data', (d) => log.push(d.toString()));
  program.stderr.on('data', (d) => log.push(d.toString()));
  const port = await freePort();
  const driver = track(
    spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1', `--target=127.0.0.1:${inspector}`, '--replace-on-new-session'], {
      stdio: ['ignore', 'pipe', 'pipe'],
    }),
  );
  driver.stdout.on('data', (d) => log.push(d.toString()));
  driver.stderr.on('data', (d) => log.push(d.toString()));
  const base = `http://127.0.0.1:${port}`;
  const app = new RunningApp(driver, null, dataDir, ownsDataDir, log);
  app.program = program;
  app.reattach = async () => {
    // The inspector answers once the program has built its window.
    app.session = await waitFor(() => Session.create(base, {}), { timeout: pageTimeout, interval: 250, what: 'a session on the program' });
    await app.session.setTimeouts({ script: 30000 });
    await waitFor(() => app.session.execute('return document.readyState === "complete" && !!window.__SHELL_INTERNALS__;'), {
      timeout: pageTimeout,
      what: 'the page',
    });
  };
  try {
    await waitFor(async () => (await fetch(`${base}/status`)).ok, { timeout: 30000, what: 'WebKitWebDriver' });
    await app.reattach();
  } catch (e) {
    await app.stop().catch(() => {});
    throw new Error(`${e.message}\n${log.join('')}`);
  }
  return app;
}

// Runs the program directly (no driver) and collects its exit status and standard error.
export function runProgram({ env = {}, timeout = 15000 } = {}) {
  return new Promise((res) => {
    const child = track(spawn(binary, [], { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] }));
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d.toString()));
    const timer = setTimeout(() => killTree(child.pid, 'SIGKILL'), timeout);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      res({ code, signal, stderr });
    });
  });
}

export function fixture(name) {
  return readFileSync(join(root, 'e2e', 'fixtures', name));
}

// A key and a certificate for 127.0.0.1 that no trusted authority signed, written into `dir`
// as `<name>-key.pem` and `<name>.pem`: a server with the right address but not the right trust.
export function selfSignedCertificate(dir, name = 'self-signed') {
  const key = join(dir, `${name}-key.pem`);
  const cert = join(dir, `${name}.pem`);
  execFileSync(
    'openssl',
    [
      'req',
      '-x509',
      '-newkey',
      'rsa:2048',
      '-nodes',
      '-days',
      '2',
      '-subj',
      '/CN=127.0.0.1',
      '-addext',
      'subjectAltName=IP:127.0.0.1',
      '-keyout',
      key,
      '-out',
      cert,
    ],
    { stdio: 'ignore' },
  );
  return { key: readFileSync(key), cert: readFileSync(cert) };
}
