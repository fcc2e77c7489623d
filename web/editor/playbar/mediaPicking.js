// A medium the user picks with the play bar's file button, or one the root view hands over
// (a dropped file): played once the audio library has loaded.
import { PLAYBAR_COMMANDS } from '../../shared/playbarCommands.js';
import { toast } from '../../shared/toast.js';
import { pickedExtension } from './clock.js';

export function createMediaPicking(playback, send) {
  async function onMediaPicked(event) {
    const file = event.target.files?.[0];
    if (!file) return;
    const ext = pickedExtension(file.name);
    if (ext === null) {
      toast('warning', '无法获取文件扩展名');
      return;
    }
    const url = URL.createObjectURL(file);
    await playback.ready();
    if (playback.canPlay(ext)) send(PLAYBAR_COMMANDS.setMusicTitle, file.name);
    if (!playback.doPlay(url, ext)) URL.revokeObjectURL(url);
  }

  async function doPlay(src, ext) {
    await playback.ready();
    return playback.doPlay(src, ext);
  }

  return { onMediaPicked, doPlay };
}
