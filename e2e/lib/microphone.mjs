// A virtual microphone below the web engine: a PulseAudio server of the test's own (its own
// socket and folder, so it never meets the desktop's), whose default input is a source remapped
// from the monitor of a null sink. Silence plays into the sink all the time, so the input never
// runs dry, and speak() plays speech into it: the program's getUserMedia hears it as from a real
// microphone.
// The program is pointed at the server with env() in its environment.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { waitFor } from './harness.mjs';

export async function startVirtualMicrophone() {
  const dir = mkdtempSync(join(tmpdir(), 'vlm-mic-'));
  const socket = join(dir, 'native');
  const script = join(dir, 'default.pa');
  writeFileSync(
    script,
    [
      `load-module module-native-protocol-unix auth-anonymous=1 socket=${socket}`,
      'load-module module-null-sink sink_name=vlm_mic_feed rate=16000 channels=1',
      // The web engine lists no monitor as a microphone: a source remapped from it looks like one.
      'load-module module-remap-source master=vlm_mic_feed.monitor source_name=vlm_mic source_properties=device.description=vlm-virtual-microphone',
      'set-default-sink vlm_mic_feed',
      'set-default-source vlm_mic',
      '',
    ].join('\n'),
  );
  const env = { ...process.env, HOME: dir, XDG_RUNTIME_DIR: dir, XDG_CONFIG_HOME: dir, PULSE_SERVER: `unix:${socket}` };
  const server = spawn('pulseaudio', ['-n', '-F', script, '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no', '--log-target=stderr'], {
    env,
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let log = '';
  server.stderr.on('data', (d) => (log += d));
  try {
    await waitFor(() => existsSync(socket), { timeout: 5000, what: 'the virtual microphone' });
  } catch {
    server.kill('SIGKILL');
    throw new Error(`the virtual microphone did not start: ${log}`);
  }
  // Endless silence into the sink: pacat writes only as fast as the sink plays.
  const silence = spawn('pacat', ['--playback', '--raw', '--rate=16000', '--channels=1', '--format=s16le'], {
    env,
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  const zeros = Buffer.alloc(3200);
  const feed = () => {
    while (silence.stdin.writable && silence.stdin.write(zeros));
  };
  silence.stdin.on('drain', feed);
  silence.stdin.on('error', () => {});
  feed();

  return {
    env: { PULSE_SERVER: `unix:${socket}` },
    // Plays a WAV file's bytes into the microphone; resolves when it has been played.
    async speak(wav) {
      const file = join(dir, `speech-${Date.now()}.wav`);
      writeFileSync(file, wav);
      await new Promise((res, rej) => {
        const p = spawn('paplay', [file], { env, stdio: 'ignore' });
        p.on('exit', (code) => (code === 0 ? res() : rej(new Error(`paplay ended with ${code}`))));
      });
      rmSync(file, { force: true });
    },
    sources() {
      return execFileSync('pactl', ['list', 'short', 'sources'], { env, encoding: 'utf8' });
    },
    async stop() {
      silence.kill('SIGTERM');
      server.kill('SIGTERM');
      const ended = () => server.exitCode !== null || server.signalCode !== null;
      await waitFor(ended, { timeout: 2000, what: 'the sound server to end' }).catch(() => {});
      if (!ended()) server.kill('SIGKILL');
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
