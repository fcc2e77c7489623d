// The play bar's commands to the root view: the names its `emit_playBar` event carries, declared
// once for the play bar that sends them and the root view that carries them out.
export const PLAYBAR_COMMANDS = Object.freeze({
  changeSkin: 'f_changeSkin',
  fullScreen: 'f_FullScreen',
  onTop: 'f_onTop',
  useShiftChange: 'f_use_shift_change',
  useSpaceChange: 'f_use_space_change',
  useEnterChange: 'f_use_enter_change',
  readFile: 'f_read_file',
  saveAsFile: 'f_saveAs_file',
  saveFile: 'f_saveFile',
  setMusicTitle: 'f_setMusicTitle',
  mediaFailed: 'f_mediaFailed',
  updateHighlight: 'f_updateHighlight',
  clearHighlight: 'clearHighlight',
  showJiaoDuiList: 'showJiaoDuiList',
  // The overlays the root view shows: the login, the account (a member's centre or the login)
  // and the member centre's settings page.
  showLogin: 'showLogin',
  showAccount: 'showAccount',
  showSettings: 'showSettings',
});
