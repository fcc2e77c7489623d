// Once per start: ask the updater whether a newer version is published and, if so, show
// the update dialog. The dialog state is shared with the root view.
import { reactive, markRaw } from 'vue';
import { check } from '@shell/updater';

export const updateState = reactive({
  isShow: false,
  version: '',
  versionNote: '',
  UPDATER: null,
});

export async function checkForUpdate() {
  try {
    const update = await check();
    if (!update) return;
    updateState.UPDATER = markRaw(update);
    updateState.version = update.version;
    updateState.versionNote = update.body ?? '';
    updateState.isShow = true;
  } catch (e) {
    console.error('[updater] update check failed:', e);
  }
}
