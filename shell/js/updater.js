// Update check and installation. The native updater keeps the downloaded package behind a
// resource id; the page only holds that id and the manifest's metadata.
import { invoke, Channel, Resource } from './core.js';

export class Update extends Resource {
  constructor(metadata) {
    super(metadata.rid);
    this.available = true;
    this.currentVersion = metadata.currentVersion;
    this.version = metadata.version;
    this.date = metadata.date;
    this.body = metadata.body;
    this.rawJson = metadata.rawJson;
  }

  // onEvent receives {event: 'Started', data: {contentLength}}, {event: 'Progress',
  // data: {chunkLength}} and {event: 'Finished'}.
  async download(onEvent) {
    const channel = new Channel(onEvent);
    await invoke('plugin:updater|download', { rid: this.rid, onEvent: channel });
  }

  async install() {
    await invoke('plugin:updater|install', { rid: this.rid });
  }

  async downloadAndInstall(onEvent) {
    const channel = new Channel(onEvent);
    await invoke('plugin:updater|download_and_install', { rid: this.rid, onEvent: channel });
  }
}

export async function check() {
  const metadata = await invoke('plugin:updater|check', {});
  return metadata ? new Update(metadata) : null;
}
