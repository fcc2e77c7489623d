// What the play bar does with each relay message from the editor frame.
import { PLAYBAR_COMMANDS } from '../../shared/playbarCommands.js';

const actions = {
  openDoc: (bar) => bar.f_openDoc(),
  save: (bar) => bar.emit(PLAYBAR_COMMANDS.saveFile),
  saveAs: (bar) => bar.f_saveAsDoc(),
  PP: (bar) => bar.pp(),
  f_pause: () => {},
  f_stop: () => {},
  rateDown: (bar) => bar.changeRate(true),
  rateUp: (bar) => bar.changeRate(false),
  ShiftLeft: (bar) => bar.f_toSeekLeft(),
  ShiftRight: (bar) => bar.f_toSeekRight(),
  FullScreen: (bar) => bar.emit(PLAYBAR_COMMANDS.fullScreen),
  myAiButton: (bar) => bar.toggleRecognitionPanel(),
};

/** Handles one `corvane_playbar` event; unknown messages do nothing. */
export function createRelayHandler(bar) {
  return (event) => {
    const msg = event?.payload?.msg;
    if (typeof msg === 'string' && Object.hasOwn(actions, msg)) actions[msg](bar);
  };
}
