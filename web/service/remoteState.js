// Stand-ins for the vendor-service side of the program (the user record and the remote
// configuration). The account modules replace these; the other subsystems only
// read `userInfo.seconds` and `remoteConfig.srtStudyUrl` and calls `loadRemoteConfig`.
import { reactive } from 'vue';

export const userInfo = reactive({});

export const remoteConfig = reactive({
  noticeMoreUrl: '',
  studyMoreUrl: '',
  srtStudyUrl: '',
  notice: [],
  study: [],
});

export async function loadRemoteConfig() {
  return { ...remoteConfig };
}
