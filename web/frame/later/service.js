// Stand-ins for the vendor-service side of the program (the user record and the remote
// configuration). The account issue replaces these with its own modules; the frame only
// reads `userInfo.seconds` and `remoteConfig.srtStudyUrl` and calls `loadRemoteConfig`.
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
