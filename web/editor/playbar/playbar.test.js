import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest';
import { installFakeShell, shownToasts } from '../../test/fakeShell.js';
import { appSettings, settingDefaults } from '../../shared/appSettings.js';
import { formatClock, nextRate, pickedExtension, rateLabel, seekTarget, shownSliderValue, splitMinutes } from './clock.js';
import { MEDIA_FAILED_TEXT, PLAYABLE_EVENT, START_WAIT_MS, signalWhenPlayable, usePlayback } from './usePlayback.js';
import { loadedAudioLibrary } from './audioLibrary.js';
import { createRelayHandler } from './relayMessages.js';
import { STOP_CAP_MS, createCloseGuard } from './closeGuard.js';
import { createDocumentDialogs } from './documentDialogs.js';

describe('clock text', () => {
  it.each([
    [0, '00:00:00'],
    [59.99, '00:00:59'],
    [205, '00:03:25'],
    [3600 * 3 + 61, '03:01:01'],
    [3600 * 123, '123:00:00'],
    [-1, '00:00:00'],
    [NaN, '未播放'],
    [undefined, '未播放'],
    ['12', '未播放'],
  ])('%s reads %s', (seconds, text) => {
    expect(formatClock(seconds)).toBe(text);
  });

  it.each([
    [125, { minutes: 2, seconds: 5 }],
    [59, { minutes: 0, seconds: 59 }],
    [-3, { minutes: 0, seconds: 0 }],
  ])('%s seconds split into %o', (s, split) => {
    expect(splitMinutes(s)).toEqual(split);
  });
});

describe('slider handle', () => {
  // The ticks of the position loop over a whole medium, and the ticks at which the clock text
  // and the drawn handle change.
  function play(lengthSeconds, trackPixels) {
    const max = Math.floor(lengthSeconds * 10);
    const changes = { clock: new Set(), handle: new Set() };
    let clock = formatClock(0);
    let handle = shownSliderValue(0, max, trackPixels);
    let worst = 0;
    for (let tick = 1; tick <= lengthSeconds * 10 + 3; tick++) {
      const position = tick / 10 + 0.03;
      const value = position * 10;
      const c = formatClock(Math.floor(position));
      const h = shownSliderValue(value, max, trackPixels);
      if (c !== clock) changes.clock.add(tick);
      if (h !== handle) changes.handle.add(tick);
      expect(h).toBeLessThanOrEqual(max);
      if (value < max) worst = Math.max(worst, value - h);
      [clock, handle] = [c, h];
    }
    return { max, changes, worst };
  }

  it('on a long medium moves only when the clock does, never more than a second and a pixel behind', () => {
    const { max, changes, worst } = play(1200, 950);
    expect(changes.handle.size).toBeGreaterThan(800);
    for (const tick of changes.handle) expect(changes.clock.has(tick)).toBe(true);
    expect(worst).toBeLessThan(10 + max / 950);
  });

  it('on a short medium moves by pixels of its track, between the clock changes too', () => {
    const { max, changes, worst } = play(60, 950);
    expect(changes.handle.size).toBeGreaterThan(500);
    expect([...changes.handle].some((tick) => !changes.clock.has(tick))).toBe(true);
    expect(worst).toBeLessThan(max / 950);
  });

  it.each([
    ['at the maximum', 600, 600, 950, 600],
    ['above the maximum (the last tenth, or a shorter medium)', 640.5, 600, 950, 600],
    ['without a medium', 12, 0, 950, 0],
    ['on a track not measured yet', 33.3, 2000, 0, 33],
  ])('%s', (_, value, max, pixels, shown) => {
    expect(shownSliderValue(value, max, pixels)).toBeCloseTo(shown);
  });
});

describe('rate and seek arithmetic', () => {
  it('steps slower from 1 down to 0.1 and wraps to 2, without drifting', () => {
    const seen = [];
    let rate = 1;
    for (let i = 0; i < 11; i++) seen.push((rate = nextRate(rate, true)));
    expect(seen).toEqual([0.9, 0.8, 0.7, 0.6, 0.5, 0.4, 0.3, 0.2, 0.1, 2, 1.9]);
  });

  it('steps faster up to 2 and wraps to 0.1', () => {
    let rate = 1;
    const seen = [];
    for (let i = 0; i < 11; i++) seen.push((rate = nextRate(rate, false)));
    expect(seen).toEqual([1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.7, 1.8, 1.9, 2, 0.1]);
  });

  it.each([
    [1, '正常'],
    [0.9, '0.9'],
    [2, '2'],
    [1.1, '1.1'],
  ])('rate %s is labelled %s', (rate, label) => {
    expect(rateLabel(rate)).toBe(label);
  });

  it.each([
    [3.2, true, { backSetp: 5, forwardSetp: 5 }, 0],
    [12.5, true, { backSetp: 3, forwardSetp: 5 }, 9.5],
    [12.5, false, { backSetp: 5, forwardSetp: 10 }, 22.5],
  ])('from %s (back %s) seeks to the target', (pos, back, s, target) => {
    expect(seekTarget(pos, back, s)).toBe(target);
  });

  it.each([
    ['song.MP3', 'mp3'],
    ['a.b.wav', 'wav'],
    ['README', null],
    ['trailing.', null],
  ])('the picked name %s has extension %s', (name, ext) => {
    expect(pickedExtension(name)).toBe(ext);
  });
});

// A stand-in for howler.js: records calls, lets the test fire the sound's events.
function fakeAudio({ playable = ['mp3', 'wav', 'mp4', 'webm'] } = {}) {
  const sounds = [];
  class Howl {
    constructor(options) {
      this.options = options;
      this.handlers = {};
      this.calls = [];
      this.position = 0;
      this.loaded = false;
      sounds.push(this);
    }
    on(name, fn) {
      (this.handlers[name] ??= []).push(fn);
    }
    off() {
      this.calls.push(['off']);
      this.handlers = {};
    }
    fire(name, ...args) {
      for (const fn of this.handlers[name] ?? []) fn(...args);
    }
    play(id) {
      this.calls.push(['play', id]);
      return id ?? 1001;
    }
    pause(id) {
      this.calls.push(['pause', id]);
    }
    stop() {
      this.calls.push(['stop']);
    }
    unload() {
      this.calls.push(['unload']);
    }
    rate(r, id) {
      this.calls.push(['rate', r, id]);
    }
    duration() {
      return 125.47;
    }
    seek(t, id) {
      if (id === undefined) return this.loaded ? this.position : this;
      this.calls.push(['seek', t, id]);
      this.position = t;
      return this;
    }
  }
  return { Howl, Howler: { codecs: (ext) => playable.includes(ext) }, sounds };
}

describe('playback', () => {
  let audio;
  let sent;
  let frames;
  let revoked;
  let bar;

  beforeEach(() => {
    Object.assign(appSettings, settingDefaults);
    audio = fakeAudio();
    sent = [];
    frames = [];
    revoked = [];
    bar = usePlayback({
      emit: (...a) => sent.push(a),
      Howl: audio.Howl,
      Howler: audio.Howler,
      requestFrame: (fn) => frames.push(fn),
      cancelFrame: () => {},
      revokeObjectURL: (u) => revoked.push(u),
    });
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    bar.dispose();
    Object.assign(appSettings, settingDefaults);
  });

  const runFrame = () => frames.shift()?.();
  const current = () => audio.sounds.at(-1);

  it('plays a medium at once through a media element at rate 1, and follows its events', () => {
    expect(bar.doPlay('blob:a', 'mp3')).toBe(true);
    const s = current();
    expect(s.options).toEqual({ src: ['blob:a'], html5: true, preload: 'metadata', format: ['mp3'] });
    expect(s.calls).toEqual([
      ['play', undefined],
      ['rate', 1, 1001],
    ]);
    expect(bar.state.soundPP).toBe('stop');
    s.loaded = true;
    s.fire('load');
    expect([bar.state.sliderMax, bar.state.length]).toEqual([1254, 125]);
    s.fire('play');
    expect(bar.state.soundPP).toBe('play');
    s.fire('pause');
    expect(bar.state.soundPP).toBe('pause');
    s.fire('end');
    expect(bar.state.soundPP).toBe('end');
    expect(sent).toEqual([['clearHighlight']]);
  });

  it('refuses a kind the audio library cannot play and keeps the current medium', () => {
    bar.doPlay('blob:a', 'mp3');
    expect(bar.doPlay('blob:b', 'mkv')).toBe(false);
    expect(audio.sounds).toHaveLength(1);
    expect(current().calls).not.toContainEqual(['stop']);
    expect(shownToasts()).toEqual([{ type: 'error', text: '不支持的文件类型:mkv ,请转成 mp3 格式' }]);
  });

  it('a second medium stops and releases the first, and shows it stopped whatever the first still reports', () => {
    bar.doPlay('blob:a', 'mp3');
    const first = current();
    first.loaded = true;
    first.fire('play');
    bar.changeRate(true);
    bar.doPlay('http://127.0.0.1:9/media/x.wav', 'wav');
    const second = current();
    expect(first.calls.slice(-3)).toEqual([['off'], ['stop'], ['unload']]);
    expect(revoked).toEqual(['blob:a']);
    expect(sent).toEqual([['clearHighlight']]);
    expect([bar.state.soundPP, bar.state.rate]).toEqual(['stop', 1]);
    // Howler drops a stop held back behind a pending play of the first, and that play still
    // reports: play/pause pressed while the second loads must not pause it before it starts.
    first.fire('play');
    bar.pp();
    expect(bar.state.soundPP).toBe('stop');
    expect(second.calls.filter((c) => c[0] === 'play' || c[0] === 'pause')).toEqual([['play', undefined]]);
    second.fire('play');
    expect(bar.state.soundPP).toBe('play');
    // A dropped file's address is the shell's, not ours to revoke.
    bar.doPlay('blob:c', 'mp3');
    expect(revoked).toEqual(['blob:a']);
  });

  it('a medium that cannot be read is reported and leaves nothing of it or of the one before', () => {
    bar.doPlay('blob:a', 'mp3');
    const good = current();
    good.loaded = true;
    good.fire('load');
    good.fire('play');
    good.position = 12.5;
    runFrame();
    bar.doPlay('blob:damaged', 'mp3');
    const damaged = current();
    expect([bar.state.position, bar.state.sliderValue, bar.state.sliderMax, bar.state.length]).toEqual([0, 0, 0, 0]);
    damaged.fire('loaderror', 1001, 'Decoding error');
    expect(shownToasts()).toEqual([{ type: 'error', text: MEDIA_FAILED_TEXT }]);
    expect(sent.at(-1)).toEqual(['f_mediaFailed']);
    expect(damaged.calls.slice(-2)).toEqual([['stop'], ['unload']]);
    expect(revoked).toEqual(['blob:a', 'blob:damaged']);
    expect([bar.hasSound(), bar.state.soundPP]).toEqual([false, 'stop']);
    bar.playButton();
    expect(shownToasts().at(-1)).toEqual({ type: 'warning', text: '请载入音频' });
  });

  it.each([
    ['never starts', (s) => s, START_WAIT_MS],
    ['fails to play', (s) => s.fire('playerror', 1001, 'NotSupportedError'), 0],
  ])('a medium that %s is reported as one that cannot be read', (_, happen, wait) => {
    vi.useFakeTimers();
    try {
      bar.doPlay('blob:a', 'mp4');
      const stuck = current();
      happen(stuck);
      vi.advanceTimersByTime(wait ? wait - 1 : 0);
      if (wait) {
        expect(shownToasts()).toEqual([]);
        vi.advanceTimersByTime(1);
      }
      expect(shownToasts()).toEqual([{ type: 'error', text: MEDIA_FAILED_TEXT }]);
      expect(sent.at(-1)).toEqual(['f_mediaFailed']);
      expect(bar.hasSound()).toBe(false);
      // A medium that starts in time is left alone, also once the wait is over.
      bar.doPlay('blob:b', 'mp3');
      current().fire('play');
      vi.advanceTimersByTime(START_WAIT_MS * 2);
      expect(shownToasts()).toHaveLength(1);
      expect(bar.state.soundPP).toBe('play');
    } finally {
      vi.useRealTimers();
    }
  });

  it('a sound replaced while its element is still finding out its medium is let go only once it knows it', () => {
    vi.useFakeTimers();
    try {
      bar.doPlay('blob:a', 'mp3');
      const first = current();
      const node = new EventTarget();
      Object.assign(node, { readyState: 0, error: null });
      first._sounds = [{ _node: node }];
      first.off = () => first.calls.push(['off']);
      first.mute = (m) => first.calls.push(['mute', m]);
      bar.doPlay('blob:b', 'mp3');
      expect(first.calls.slice(2)).toEqual([['off'], ['mute', true]]);
      expect(revoked).toEqual([]);
      expect(sent).toEqual([['clearHighlight']]);
      node.readyState = 1;
      node.dispatchEvent(new Event('loadedmetadata'));
      expect(first.calls.slice(-2)).toEqual([['stop'], ['unload']]);
      expect(revoked).toEqual(['blob:a']);
      // A third medium: the second, stuck before its medium is known, goes after the wait.
      const second = current();
      const stuck = new EventTarget();
      Object.assign(stuck, { readyState: 0, error: null });
      second._sounds = [{ _node: stuck }];
      second.off = () => {};
      second.mute = () => {};
      bar.doPlay('blob:c', 'mp3');
      vi.advanceTimersByTime(30000);
      expect(second.calls.slice(-2)).toEqual([['stop'], ['unload']]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('the position loop runs per frame while playing and reports only changes', () => {
    bar.doPlay('blob:a', 'mp3');
    const s = current();
    s.loaded = true;
    s.fire('play');
    s.position = 1.25;
    runFrame();
    runFrame();
    s.position = 1.3;
    runFrame();
    expect(sent).toEqual([
      ['f_updateHighlight', 1.25],
      ['f_updateHighlight', 1.3],
    ]);
    expect(bar.state.sliderValue).toBeCloseTo(13);
    s.fire('pause');
    runFrame();
    expect(frames).toHaveLength(0);
    // Seeking while paused moves the sound but neither the clock nor the slider until
    // playback resumes.
    bar.f_toSeekRight();
    expect(s.calls.filter((c) => c[0] === 'seek')).toEqual([['seek', 6.3, 1001]]);
    expect(s.position).toBe(6.3);
    expect([bar.state.position, bar.state.sliderValue]).toEqual([1.3, 13]);
    s.fire('play');
    runFrame();
    expect([bar.state.position, bar.state.sliderValue]).toEqual([6.3, 63]);
    expect(sent.at(-1)).toEqual(['f_updateHighlight', 6.3]);
  });

  it('a failed position read ends the loop until the next play event', () => {
    bar.doPlay('blob:a', 'mp3');
    const s = current();
    s.fire('play');
    runFrame(); // not loaded: the read gives no number
    expect(frames).toHaveLength(0);
    expect(console.error).toHaveBeenCalledWith('获取播放位置失败:', expect.any(Error));
    s.loaded = true;
    s.fire('play');
    expect(frames).toHaveLength(1);
  });

  it('pp pauses, resumes and replays after the end; in "stop" it does nothing', () => {
    bar.pp();
    bar.doPlay('blob:a', 'mp3');
    const s = current();
    bar.pp();
    s.fire('play');
    bar.pp();
    s.fire('pause');
    bar.pp();
    s.fire('end');
    bar.pp();
    expect(s.calls.filter((c) => c[0] === 'play' || c[0] === 'pause')).toEqual([
      ['play', undefined],
      ['pause', 1001],
      ['play', 1001],
      ['play', 1001],
    ]);
  });

  it('the play button asks for a medium first', () => {
    bar.playButton();
    expect(shownToasts()).toEqual([{ type: 'warning', text: '请载入音频' }]);
  });

  it('seeks by the configured steps, never below 0, and not while the position is unknown', () => {
    bar.f_toSeekLeft();
    bar.doPlay('blob:a', 'mp3');
    const s = current();
    bar.f_toSeekLeft();
    expect(console.log).toHaveBeenCalledWith('当前播放位置无效，无法快进');
    s.loaded = true;
    s.position = 3.2;
    bar.f_toSeekLeft();
    appSettings.forwardSetp = 10;
    bar.f_toSeekRight();
    expect(s.calls.filter((c) => c[0] === 'seek')).toEqual([
      ['seek', 0, 1001],
      ['seek', 10, 1001],
    ]);
  });

  it('changes the rate only with a medium, applying each step to the instance', () => {
    bar.changeRate(false);
    expect(bar.state.rate).toBe(1);
    bar.doPlay('blob:a', 'mp3');
    bar.changeRate(false);
    bar.changeRate(true);
    bar.changeRate(true);
    expect(current().calls.filter((c) => c[0] === 'rate')).toEqual([
      ['rate', 1, 1001],
      ['rate', 1.1, 1001],
      ['rate', 1, 1001],
      ['rate', 0.9, 1001],
    ]);
  });

  it('a slider move seeks in tenths, and after the end seeks there and plays again', () => {
    bar.sliderMoved(50);
    bar.doPlay('blob:a', 'mp3');
    const s = current();
    bar.sliderMoved(125);
    s.fire('end');
    bar.sliderMoved(40);
    expect(s.calls.slice(2)).toEqual([
      ['seek', 12.5, 1001],
      ['seek', 4, 1001],
      ['play', 1001],
    ]);
  });
});

describe('a medium that can play before its length is known', () => {
  afterEach(() => vi.useRealTimers());

  it('is signalled playable only once its length is there, also when no event tells', () => {
    vi.useFakeTimers();
    const node = new EventTarget();
    Object.assign(node, { readyState: 0, duration: NaN, error: null });
    const signalled = vi.fn();
    node.addEventListener(PLAYABLE_EVENT, signalled);
    signalWhenPlayable({ _sounds: [{ _node: node }] });
    node.readyState = 4;
    node.duration = 0;
    node.dispatchEvent(new Event('canplaythrough'));
    vi.advanceTimersByTime(500);
    expect(signalled).not.toHaveBeenCalled();
    node.duration = 9.98; // learnt silently
    vi.advanceTimersByTime(50);
    expect(signalled).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(500);
    expect(signalled).toHaveBeenCalledTimes(1);
    // Ready again after a seek: howler may be waiting to play.
    node.dispatchEvent(new Event('canplay'));
    expect(signalled).toHaveBeenCalledTimes(2);
  });

  it('a pooled element is watched once', () => {
    const node = new EventTarget();
    Object.assign(node, { readyState: 3, duration: 5, error: null });
    const signalled = vi.fn();
    node.addEventListener(PLAYABLE_EVENT, signalled);
    signalWhenPlayable({ _sounds: [{ _node: node }] });
    signalWhenPlayable({ _sounds: [{ _node: node }] });
    expect(signalled).toHaveBeenCalledTimes(1);
    node.dispatchEvent(new Event('canplay'));
    expect(signalled).toHaveBeenCalledTimes(2);
  });
});

describe('the audio library', () => {
  it('loads apart from the page, once, and waits for our playable event', async () => {
    const bar = usePlayback({ emit: () => {} });
    await Promise.all([bar.ready(), bar.ready()]);
    const { Howler } = await import('howler');
    expect(loadedAudioLibrary().Howler).toBe(Howler);
    expect(Howler._canPlayEvent).toBe(PLAYABLE_EVENT);
    expect(Howler.usingWebAudio).toBe(false);
    expect(bar.canPlay('')).toBe(false);
  });
});

describe('relay messages at the play bar', () => {
  const bar = () => {
    const calls = [];
    const record =
      (name) =>
      (...args) =>
        calls.push([name, ...args]);
    return {
      calls,
      emit: record('emit'),
      f_openDoc: record('f_openDoc'),
      f_saveAsDoc: record('f_saveAsDoc'),
      pp: record('pp'),
      changeRate: record('changeRate'),
      f_toSeekLeft: record('f_toSeekLeft'),
      f_toSeekRight: record('f_toSeekRight'),
      toggleRecognitionPanel: record('toggleRecognitionPanel'),
    };
  };

  it.each([
    ['openDoc', ['f_openDoc']],
    ['save', ['emit', 'f_saveFile']],
    ['saveAs', ['f_saveAsDoc']],
    ['PP', ['pp']],
    ['rateDown', ['changeRate', true]],
    ['rateUp', ['changeRate', false]],
    ['ShiftLeft', ['f_toSeekLeft']],
    ['ShiftRight', ['f_toSeekRight']],
    ['FullScreen', ['emit', 'f_FullScreen']],
    ['myAiButton', ['toggleRecognitionPanel']],
  ])('"%s" acts', (msg, call) => {
    const b = bar();
    createRelayHandler(b)({ payload: { msg, data: null } });
    expect(b.calls).toEqual([call]);
  });

  it.each([['f_pause'], ['f_stop'], ['toString'], ['nonsense']])('"%s" does nothing', (msg) => {
    const b = bar();
    createRelayHandler(b)({ payload: { msg, data: null } });
    createRelayHandler(b)({ payload: null });
    expect(b.calls).toEqual([]);
  });
});

describe('close guard', () => {
  const request = () => ({
    prevented: false,
    preventDefault() {
      this.prevented = true;
    },
  });

  beforeEach(() => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });

  it('closes at once, without a question, when no recognition runs', async () => {
    const ask = vi.fn();
    const guard = createCloseGuard({ recognitionRunning: () => false, stopAllRecognition: vi.fn(), ask });
    const r = request();
    await guard(r);
    expect(r.prevented).toBe(false);
    expect(ask).not.toHaveBeenCalled();
  });

  it('asks about unsaved changes last: after the question of a running recognition, before stopping it', async () => {
    const order = [];
    const cases = [
      { running: false, answers: [false], prevented: true, order: ['unsaved?'] },
      { running: false, answers: [true], prevented: false, order: ['unsaved?'] },
      { running: true, answers: [false], prevented: true, order: ['running?'] },
      { running: true, answers: [true, false], prevented: true, order: ['running?', 'unsaved?'] },
      { running: true, answers: [true, true], prevented: false, order: ['running?', 'unsaved?', 'stop', 'wait'] },
    ];
    for (const c of cases) {
      order.length = 0;
      const answers = [...c.answers];
      const guard = createCloseGuard({
        recognitionRunning: () => c.running,
        stopAllRecognition: () => order.push('stop'),
        ask: async () => (order.push('running?'), answers.shift()),
        mayDiscard: async () => (order.push('unsaved?'), answers.shift()),
        cap: async () => order.push('wait'),
      });
      const r = request();
      await guard(r);
      expect([r.prevented, order], JSON.stringify(c)).toEqual([c.prevented, c.order]);
    }
  });

  it('asks once while a recognition runs, refusing requests that arrive meanwhile', async () => {
    let answer;
    const ask = vi.fn(() => new Promise((res) => (answer = res)));
    const guard = createCloseGuard({ recognitionRunning: () => true, stopAllRecognition: vi.fn(), ask });
    const first = request();
    const pending = guard(first);
    const second = request();
    await guard(second);
    expect(second.prevented).toBe(true);
    expect(ask).toHaveBeenCalledTimes(1);
    expect(ask).toHaveBeenCalledWith('识别任务进行中，确认结束?');
    answer(false);
    await pending;
    expect(first.prevented).toBe(true);
    expect(console.log).toHaveBeenCalledWith('取消关闭--------------');
    // The mark is cleared: the next request asks again.
    const third = request();
    const again = guard(third);
    answer(true);
    await again;
    expect(ask).toHaveBeenCalledTimes(2);
    expect(third.prevented).toBe(false);
  });

  it('on yes closes once the stop has completed, however long it takes within its bound, and when it fails', async () => {
    vi.useFakeTimers();
    try {
      const cases = [
        ['a stop of 12 s', () => new Promise((resolve) => setTimeout(resolve, 12000)), 12000],
        ['a failed stop', () => Promise.reject(new Error('socket gone')), 0],
      ];
      for (const [, stopAllRecognition, ms] of cases) {
        const guard = createCloseGuard({ recognitionRunning: () => true, stopAllRecognition, ask: async () => true });
        const r = request();
        let closed = false;
        guard(r).then(() => (closed = true));
        if (ms) {
          await vi.advanceTimersByTimeAsync(ms - 1);
          expect(closed).toBe(false);
        }
        await vi.advanceTimersByTimeAsync(1);
        expect(closed).toBe(true);
        expect(r.prevented).toBe(false);
      }
      expect(console.error).toHaveBeenCalledWith('关闭过程中出错:', expect.any(Error));
    } finally {
      vi.useRealTimers();
    }
  });

  it('a stop that never finishes holds the close for the cap only', async () => {
    vi.useFakeTimers();
    try {
      const guard = createCloseGuard({ recognitionRunning: () => true, stopAllRecognition: () => new Promise(() => {}), ask: async () => true });
      const r = request();
      let closed = false;
      guard(r).then(() => (closed = true));
      await vi.advanceTimersByTimeAsync(STOP_CAP_MS - 1);
      expect(closed).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(closed).toBe(true);
      expect(r.prevented).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('document dialogs', () => {
  it('open offers txt and doc, save-as doc then txt; a chosen path goes to the root view', async () => {
    const shell = installFakeShell({ 'plugin:dialog|open': '/home/u/a.txt', 'plugin:dialog|save': '/home/u/b.doc' });
    const sent = [];
    const d = createDocumentDialogs((...a) => sent.push(a));
    await d.f_openDoc();
    await d.f_saveAsDoc();
    expect(shell.callsOf('plugin:dialog|open')).toEqual([
      { options: { title: 'Velmora录音整理', multiple: false, directory: false, filters: [{ name: '文档', extensions: ['txt', 'doc'] }] } },
    ]);
    expect(shell.callsOf('plugin:dialog|save')).toEqual([
      {
        options: {
          title: 'Velmora录音整理',
          filters: [
            { name: 'word文档', extensions: ['doc'] },
            { name: 'txt文本文件', extensions: ['txt'] },
          ],
        },
      },
    ]);
    expect(sent).toEqual([
      ['f_read_file', '/home/u/a.txt'],
      ['f_saveAs_file', '/home/u/b.doc'],
    ]);
  });

  it('a cancelled or failed dialog does nothing', async () => {
    installFakeShell({
      'plugin:dialog|open': null,
      'plugin:dialog|save': () => {
        throw 'dialog failed';
      },
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const sent = [];
    const d = createDocumentDialogs((...a) => sent.push(a));
    await d.f_openDoc();
    await d.f_saveAsDoc();
    expect(sent).toEqual([]);
  });

  it('one dialog at a time: presses while one is open ask nothing more', async () => {
    let answer;
    const shell = installFakeShell({
      'plugin:dialog|open': () => new Promise((r) => (answer = r)),
      'plugin:dialog|save': '/home/u/b.doc',
    });
    const sent = [];
    const d = createDocumentDialogs((...a) => sent.push(a));
    const first = d.f_openDoc();
    await d.f_openDoc();
    await d.f_saveAsDoc();
    answer('/home/u/a.txt');
    await first;
    expect([shell.callsOf('plugin:dialog|open').length, shell.callsOf('plugin:dialog|save').length]).toEqual([1, 0]);
    expect(sent).toEqual([['f_read_file', '/home/u/a.txt']]);
    await d.f_saveAsDoc();
    expect(sent.at(-1)).toEqual(['f_saveAs_file', '/home/u/b.doc']);
  });
});
