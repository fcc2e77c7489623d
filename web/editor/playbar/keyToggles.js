// The play bar's key-setting toggles: Shift for seeking, and Space or Enter for pausing. Each
// change is stored in the settings and told to the root view, which shows its notice.
import { updateSettings } from '../../shared/appSettings.js';
import { PLAYBAR_COMMANDS } from '../../shared/playbarCommands.js';

export function createKeyToggles(send) {
  function toggleShift() {
    updateSettings((s) => {
      s.useShift = !s.useShift;
    });
    send(PLAYBAR_COMMANDS.useShiftChange);
  }

  // Space and Enter pause playback one at a time: switching one on switches the other off.
  function setPauseKey(key, other, command, on) {
    updateSettings((s) => {
      s[key] = on;
    });
    if (on) updateSettings((s) => (s[other] = false));
    send(command);
  }

  return {
    toggleShift,
    setSpace: (on) => setPauseKey('useSpace', 'useEnter', PLAYBAR_COMMANDS.useSpaceChange, on),
    setEnter: (on) => setPauseKey('useEnter', 'useSpace', PLAYBAR_COMMANDS.useEnterChange, on),
  };
}
