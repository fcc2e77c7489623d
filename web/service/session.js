// The login session of this run, in memory only: the login flag, the WeChat profile of the
// logged-in user, the vendor's user record and the user key the task lists filter by. Every
// start of the program begins as a guest; nothing here is stored.
import { reactive, ref } from 'vue';

// What a logged-out user is shown as.
export const guestName = 'Velmora游客';
export const guestAvatar = '/niming-user.svg';
export const guestProfile = () => ({ unionid: '', nickname: '', headimgurl: '' });

export const profileName = (profile) => profile.nickname || guestName;
export const profileAvatar = (profile) => profile.headimgurl || guestAvatar;

// A user has logged in during this run.
export const isLogined = ref(false);

// The logged-in user's key, "" for a guest: new records are stamped with it, and the record
// lists hand it to the task store to say whose rows they show.
export const globalUnionid = ref('');

// The logged-in user's WeChat profile {unionid, nickname, headimgurl}; all "" for a guest.
export const wxInfo = reactive(guestProfile());

// The vendor's user record: uid, name, seconds, chat, createdAt, updatedAt; all absent until
// the first reply that carries them.
export const userInfo = reactive({});

const recordKeys = ['uid', 'name', 'seconds', 'chat', 'createdAt', 'updatedAt'];

// The user-record keys of a reply, merged into `userInfo`; a null value is taken, a missing one is not.
export function mergeUserRecord(data) {
  if (!data || typeof data !== 'object') return;
  for (const key of recordKeys) if (data[key] !== undefined) userInfo[key] = data[key];
}

// From now on the page is this user's: the profile, the user key of the task lists, the flag.
export function logIn(profile) {
  Object.assign(wxInfo, { unionid: profile.unionid, nickname: profile.nickname, headimgurl: profile.headimgurl });
  globalUnionid.value = profile.unionid;
  isLogined.value = true;
}

// Back to the state of a fresh start: a guest with an empty user record. The page itself
// offers no way out of a login during a run; the tests start each case from here.
export function logOut() {
  Object.assign(wxInfo, guestProfile());
  globalUnionid.value = '';
  isLogined.value = false;
  for (const key of Object.keys(userInfo)) delete userInfo[key];
}
