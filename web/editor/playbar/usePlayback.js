// Playback of one local medium at a time through howler.js, streamed through a media
// element (html5) so that hours of audio are never decoded whole. The state follows the
// sound's events, never the calls, so it always tells what the medium really does.
import { PLAYBAR_COMMANDS } from '../../shared/playbarCommands.js';
import { reactive } from 'vue';
import { appSettings } from '../../shared/appSettings.js';
import { toast } from '../../shared/toast.js';
import { nextRate, seekTarget } from './clock.js';
import { PLAYABLE_EVENT, loadAudioLibrary } from './audioLibrary.js';

export { PLAYABLE_EVENT };

export const MEDIA_FAILED_TEXT = '无法播放此文件：文件已损坏或格式不受支持';

const LENGTH_POLL_MS = 50;
// The position is read ten times a second while a medium plays. A display-frame loop made the
// web engine draw the whole window sixty times a second (one and a half cores with a software
// renderer) while what the bar shows (the clock by seconds, the slider by steps of its track,
// the highlight at most five times a second) changes a few times a second.
export const POSITION_TICK_MS = 100;
const SETTLE_WAIT_MS = 30000;
// A medium whose pipeline never gets going (a codec or parser the web engine lacks, a file it
// cannot make sense of) often reports nothing at all: without this wait the bar would sit on
// 00:00:00 with play doing nothing. A readable local file starts well within it.
export const START_WAIT_MS = 8000;
const LENGTH_WAIT_MS = 15000;
const watchedNodes = new WeakSet();

// Media elements are pooled and reused by howler, so each is watched once, for its life.
export function signalWhenPlayable(sound) {
  const node = sound._sounds?.[0]?._node;
  if (!node || typeof node.addEventListener !== 'function' || watchedNodes.has(node)) return;
  watchedNodes.add(node);
  let poll = null;
  let polledSince = 0;
  const stopPolling = () => {
    clearInterval(poll);
    poll = null;
  };
  const check = () => {
    if (node.error || node.readyState < 3) return stopPolling();
    if (node.duration > 0) {
      stopPolling();
      node.dispatchEvent(new Event(PLAYABLE_EVENT));
    } else if (poll === null) {
      polledSince = Date.now();
      poll = setInterval(check, LENGTH_POLL_MS);
    } else if (Date.now() - polledSince > LENGTH_WAIT_MS) {
      stopPolling();
    }
  };
  for (const name of ['canplay', 'canplaythrough', 'durationchange', 'loadedmetadata', 'seeked']) node.addEventListener(name, check);
  // An element taken from the pool may be ready already.
  check();
}

/**
 * The library is loaded apart from the page (./audioLibrary.js): canPlay and doPlay need it, so
 * their callers wait for ready() first; a library given here (a fake in tests) is ready at once.
 * @param {object} ctx
 * @param {(command: string, arg?: any) => void} ctx.emit sends emit_playBar commands
 * @param [ctx.Howl] [ctx.Howler] the audio library (a fake in tests)
 * @param [ctx.requestFrame] [ctx.cancelFrame] scheduling of the next position read
 * @param [ctx.revokeObjectURL]
 */
export function usePlayback({
  emit,
  Howl: givenHowl,
  Howler: givenHowler,
  requestFrame = (fn) => setTimeout(fn, POSITION_TICK_MS),
  cancelFrame = (id) => clearTimeout(id),
  revokeObjectURL = (url) => URL.revokeObjectURL(url),
} = {}) {
  const state = reactive({
    soundPP: 'stop',
    position: 0,
    sliderValue: 0,
    sliderMax: 0,
    length: 0,
    rate: 1,
  });

  let sound = null;
  let soundId = 0;
  let objectUrl = null;
  let frame = null;
  let startTimer = null;

  let Howl = givenHowl;
  let Howler = givenHowler;
  let libraryReady = givenHowl ? Promise.resolve() : null;
  /** Resolves once canPlay and doPlay may be called. */
  const ready = () =>
    (libraryReady ??= loadAudioLibrary().then((loaded) => {
      ({ Howl, Howler } = loaded);
    }));

  const canPlay = (ext) => !!ext && Howler.codecs(ext) === true;

  function positionLoop() {
    frame = null;
    if (state.soundPP !== 'play' || !sound) return;
    let position;
    try {
      position = sound.seek(soundId);
      if (typeof position !== 'number' || Number.isNaN(position)) throw new Error(`no position: ${position}`);
    } catch (e) {
      console.error('获取播放位置失败:', e);
      return;
    }
    if (position !== state.position) {
      state.position = position;
      state.sliderValue = position * 10;
      emit(PLAYBAR_COMMANDS.updateHighlight, position);
    }
    frame = requestFrame(positionLoop);
  }

  function startLoop() {
    if (frame === null) frame = requestFrame(positionLoop);
  }

  // Handlers belong to one sound, and only to the current one (see releaseOld).
  function attach(s) {
    s.on('load', () => {
      const duration = s.duration();
      state.sliderMax = Math.floor(duration * 10);
      state.length = Math.floor(duration);
    });
    s.on('play', () => {
      stopStartWait();
      state.soundPP = 'play';
      startLoop();
    });
    s.on('pause', () => {
      state.soundPP = 'pause';
    });
    s.on('end', () => {
      state.soundPP = 'end';
      emit(PLAYBAR_COMMANDS.clearHighlight);
    });
    s.on('stop', () => {
      state.soundPP = 'stop';
      emit(PLAYBAR_COMMANDS.clearHighlight);
    });
    s.on('rate', (id) => console.log('[PlayBar] rate', id));
    s.on('seek', (id) => console.log('[PlayBar] seek', id));
    s.on('playerror', (id, error) => {
      console.error('[PlayBar] playerror', id, error);
      if (s === sound) mediaFailed();
    });
    s.on('loaderror', (id, error) => {
      console.error('[PlayBar] loaderror', id, error);
      if (s === sound) mediaFailed();
    });
  }

  // A medium the web engine cannot read (a damaged file, a codec it lacks): say so, and keep
  // nothing of it, nor of the medium before it.
  function mediaFailed() {
    stopStartWait();
    const failed = sound;
    const failedUrl = objectUrl;
    sound = null;
    objectUrl = null;
    soundId = 0;
    resetPosition();
    state.soundPP = 'stop';
    releaseOld(failed, failedUrl);
    toast('error', MEDIA_FAILED_TEXT, { offset: 185 });
    emit(PLAYBAR_COMMANDS.mediaFailed);
  }

  function stopStartWait() {
    clearTimeout(startTimer);
    startTimer = null;
  }

  function resetPosition() {
    if (frame !== null) cancelFrame(frame);
    frame = null;
    Object.assign(state, { position: 0, sliderValue: 0, sliderMax: 0, length: 0 });
  }

  // Tearing a media element down while the web engine is still finding out what its file
  // holds deadlocks the engine's media stack (the type finder and the state change wait on
  // each other): the web process hangs, and the window with it. A sound at that stage is
  // silenced and let go once its element knows its medium, or has failed.
  //
  // A replaced sound's events no longer concern the bar, which tells at once what its stop
  // would. Howler reports a stop only from a timer, holds it back while a play of the sound is
  // pending (loading, or its element still starting) and drops it when the sound is unloaded,
  // and such a play still reports afterwards: a press of play/pause in between took the old
  // medium for playing and paused the new one before it had started.
  function releaseOld(old, oldUrl) {
    if (old) {
      old.off();
      state.soundPP = 'stop';
      emit(PLAYBAR_COMMANDS.clearHighlight);
    }
    const letGo = () => {
      if (old) {
        old.stop();
        old.unload();
      }
      if (oldUrl) revokeObjectURL(oldUrl);
    };
    const node = old?._sounds?.[0]?._node;
    if (!node || typeof node.addEventListener !== 'function' || node.readyState >= 1 || node.error) return letGo();
    old.mute(true);
    const events = ['loadedmetadata', 'error', 'abort'];
    let timer = null;
    const settled = () => {
      events.forEach((name) => node.removeEventListener(name, settled));
      clearTimeout(timer);
      letGo();
    };
    events.forEach((name) => node.addEventListener(name, settled));
    timer = setTimeout(settled, SETTLE_WAIT_MS);
  }

  /** Loads and plays a medium; false (with a toast) when its kind cannot be played. */
  function doPlay(src, ext) {
    if (!canPlay(ext)) {
      toast('error', `不支持的文件类型:${ext} ,请转成 mp3 格式`, { offset: 185 });
      return false;
    }
    const old = sound;
    const oldUrl = objectUrl;
    sound = null;
    releaseOld(old, oldUrl);
    // The clock and the length belong to the new medium from now on.
    resetPosition();
    objectUrl = typeof src === 'string' && src.startsWith('blob:') ? src : null;
    sound = new Howl({ src: [src], html5: true, preload: 'metadata', format: [ext] });
    signalWhenPlayable(sound);
    attach(sound);
    stopStartWait();
    const starting = sound;
    startTimer = setTimeout(() => {
      startTimer = null;
      if (sound !== starting) return;
      console.error('[PlayBar] the medium did not start within', START_WAIT_MS, 'ms');
      mediaFailed();
    }, START_WAIT_MS);
    soundId = sound.play();
    state.rate = 1;
    sound.rate(1, soundId);
    return true;
  }

  function pp() {
    if (!sound || state.soundPP === 'stop') return;
    if (state.soundPP === 'play') sound.pause(soundId);
    else sound.play(soundId);
  }

  function playButton() {
    if (!sound) {
      toast('warning', '请载入音频', { placement: 'top-left', offset: 80 });
      return;
    }
    pp();
  }

  function toSeek(back) {
    const position = sound && soundId ? sound.seek(soundId) : undefined;
    if (typeof position !== 'number' || Number.isNaN(position)) {
      console.log('当前播放位置无效，无法快进');
      return;
    }
    sound.seek(seekTarget(position, back, appSettings), soundId);
  }

  function changeRate(slower) {
    if (!sound || !soundId) return;
    state.rate = nextRate(state.rate, slower);
    sound.rate(state.rate, soundId);
  }

  /** A move of the slider by the user: seek there, and replay after the end. */
  function sliderMoved(value) {
    if (!sound || !soundId) return;
    state.sliderValue = value;
    sound.seek(value / 10, soundId);
    if (state.soundPP === 'end') sound.play(soundId);
  }

  function dispose() {
    stopStartWait();
    if (frame !== null) cancelFrame(frame);
    frame = null;
    releaseOld(sound, objectUrl);
    sound = null;
    objectUrl = null;
  }

  return {
    state,
    ready,
    canPlay,
    doPlay,
    pp,
    playButton,
    f_toSeekLeft: () => toSeek(true),
    f_toSeekRight: () => toSeek(false),
    changeRate,
    sliderMoved,
    hasSound: () => sound !== null,
    dispose,
  };
}
