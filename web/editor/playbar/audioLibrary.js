// howler.js, loaded on its own. Evaluating it asks the web engine which audio formats it plays,
// and the first such question starts the engine's media framework, which on a fresh machine
// first takes stock of every media plug-in installed: a quarter of a second and more in which
// the page does nothing else. So the library is not part of the page's start: it loads once the
// editor has been drawn, or at the first medium if that comes sooner.
let library = null;
let loading = null;

// howler.js takes a sound as loaded on the media element's "canplaythrough", and takes the
// medium's length at that moment. On WebKitGTK neither is dependable: a blob source never
// gets past "canplay", and an MP3 may still report a length of 0 when it can play (the real
// length arrives later, sometimes without an event), which would end the sound at once.
// So howler waits for an event of our own, sent whenever the element can play and knows
// its length.
export const PLAYABLE_EVENT = 'vlm-playable';

/** Resolves to { Howl, Howler } once the library has loaded (loads it the first time). */
export function loadAudioLibrary() {
  loading ??= import('howler').then(({ Howl, Howler }) => {
    Howler._canPlayEvent = PLAYABLE_EVENT;
    // Every sound streams through a media element, so the library's own audio context would only
    // keep the engine's audio thread mixing silence the whole time a medium plays (a few per cent
    // of a core); without it none is ever made.
    Howler.usingWebAudio = false;
    library = { Howl, Howler };
    return library;
  });
  return loading;
}

/** The library if it has loaded, else null. */
export const loadedAudioLibrary = () => library;
