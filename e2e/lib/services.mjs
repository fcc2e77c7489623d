// The stand-in services of a file-transcription test, each on a free port with its data under
// the test's work folder: the vendor, the upload storage (whose address the vendor's upload
// tokens name), the file transcription and, when asked for, the live recognition service,
// which takes the vendor's keys.
import { join } from 'node:path';
import { start as startVendor } from '../../standin/services/vendor.mjs';
import { start as startStorage } from '../../standin/services/storage.mjs';
import { start as startTranscription } from '../../standin/services/transcription.mjs';
import { start as startRecognition } from '../../standin/services/recognition.mjs';
import { freePort } from './harness.mjs';

export async function startBatchServices(work, { vendor: vendorOptions = {}, recognition: withRecognition = false } = {}) {
  const started = [];
  const keep = (service) => (started.unshift(service), service);
  const stop = async () => {
    for (const service of started) await service.stop();
  };
  try {
    const vendor = keep(await startVendor({ port: 0, loginPort: 0, dataDir: join(work, 'vendor'), ...vendorOptions }));
    const storage = keep(await startStorage({ port: 0, dataDir: join(work, 'storage'), checkToken: vendor.verifyUploadToken }));
    vendor.useStorage(storage.url);
    const transcription = keep(await startTranscription({ port: 0, dataDir: join(work, 'transcription'), checkKey: vendor.apiKeyOwner }));
    const recognition = withRecognition ? keep(await startRecognition({ port: await freePort(), verifyKey: (key) => vendor.isValidApiKey(key) })) : undefined;
    // The program's outside addresses (VLM_SERVICES); the 30 s waits of the file jobs become 0.6 s.
    const services = {
      ...vendor.services,
      transcription: transcription.url,
      upload: storage.url,
      ...(recognition && { recognition_ws: recognition.url }),
      time_scale: 0.02,
    };
    return { vendor, storage, transcription, recognition, services, stop };
  } catch (e) {
    await stop();
    throw e;
  }
}
