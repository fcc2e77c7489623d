// The login session: a login makes the page the user's (profile, flag, the task lists' user
// key), and a return to the guest state leaves nothing of the user behind.
import { beforeEach, describe, expect, it } from 'vitest';
import { db, taskStore } from '../shared/taskStore.js';
import { globalUnionid, guestProfile, isLogined, logIn, logOut, mergeUserRecord, profileAvatar, profileName, userInfo, wxInfo } from './session.js';

const profile = { unionid: 'o-7', nickname: '小红', headimgurl: 'https://img.example/r.png' };
const row = (unionid) => ({ fileName: '🎵 a.mp3', usageSec: 0, status: 'completed', results_text: '', unionid, createdAt: Date.now() });

beforeEach(async () => {
  logOut();
  await db.tasks.clear();
  taskStore.tasks = [];
});

describe('the login session', () => {
  it('a login takes the three profile fields only, sets the flag, and the task lists show that user', async () => {
    await db.tasks.bulkAdd([row('o-7'), row('o-8')]);
    expect(await taskStore.getAllTasks(globalUnionid.value)).toEqual([]);
    logIn({ ...profile, vlmtoken: 't', extra: 1 });
    expect({ ...wxInfo }).toEqual(profile);
    expect(isLogined.value).toBe(true);
    expect(globalUnionid.value).toBe('o-7');
    expect((await taskStore.getAllTasks(globalUnionid.value)).map((r) => r.unionid)).toEqual(['o-7']);
  });

  it('back to a guest: the guest profile, no flag, no user key, an empty user record', async () => {
    logIn(profile);
    mergeUserRecord({ uid: 1, seconds: 60, chat: [] });
    logOut();
    expect({ ...wxInfo }).toEqual(guestProfile());
    expect(isLogined.value).toBe(false);
    expect(globalUnionid.value).toBe('');
    expect({ ...userInfo }).toEqual({});
    expect([profileName(wxInfo), profileAvatar(wxInfo)]).toEqual(['Velmora游客', '/niming-user.svg']);
  });
});
