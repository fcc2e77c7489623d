// Messages from the editor frame to the play bar. They travel through the native `editor`
// command, which re-emits each one as the application event `corvane_playbar`. Nothing
// waits for the call: a key press must never stall on the round trip, and a lost message
// only costs one key's effect.
import { invoke } from '@shell/core';

export const RELAY_EVENT = 'corvane_playbar';

/** Only "myAiButton" carries data (""); every other message goes without it. */
function relayArgs(msg, data) {
  return data === undefined ? { msg } : { msg, data };
}

export function relay(msg, data) {
  try {
    invoke('editor', relayArgs(msg, data)).catch(() => {});
  } catch (_) {
    // no bridge: nothing to relay to
  }
}
