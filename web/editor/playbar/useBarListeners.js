// What the play bar listens to while it is mounted: the editor frame's relay messages, the
// window's close requests (the close guard) and the context menu, which the page blocks. A
// listener that arrives after the play bar has gone is ended at once.
import { onBeforeUnmount, onMounted } from 'vue';
import { listen } from '@shell/event';
import { getCurrentWindow } from '@shell/window';
import { RELAY_EVENT } from '../relay/relay.js';

export function useBarListeners({ onRelayMessage, onCloseRequested, onUnmount }) {
  const blockContextMenu = (e) => e.preventDefault();
  let unmounted = false;
  const stops = [];
  function keep(stop) {
    if (unmounted) stop();
    else stops.push(stop);
  }

  onMounted(async () => {
    try {
      keep(await listen(RELAY_EVENT, onRelayMessage));
    } catch (e) {
      console.error('[PlayBar] relay messages not received:', e);
    }
    window.addEventListener('contextmenu', blockContextMenu);
    keep(() => window.removeEventListener('contextmenu', blockContextMenu));
    console.log('右键菜单禁用成功;');
    try {
      keep(await getCurrentWindow().onCloseRequested(onCloseRequested));
    } catch (e) {
      console.error('[PlayBar] close guard not installed:', e);
    }
  });

  onBeforeUnmount(() => {
    unmounted = true;
    stops.splice(0).forEach((stop) => stop());
    onUnmount();
  });
}
