// The vendor's accounts: users with their remaining seconds and support conversation, login
// sessions, and the usage log, kept in one JSON document in the service's data folder.
// Login tokens are stored only as their SHA-256 digest.
import { createHash, randomBytes } from 'node:crypto';
import { join } from 'node:path';
import { readJsonFile, writeJsonFileAtomic } from '../../lib/json_file.mjs';

const digest = (token) => createHash('sha256').update(String(token)).digest('hex');
const usageLogLimit = 1000;

export const usageTypes = ['record', 'file', 'list'];

export class Accounts {
  constructor({ dataDir, startingSeconds = 3600, sessionTtlMs = 30 * 24 * 3600 * 1000, now = () => Date.now() }) {
    this.file = join(dataDir, 'users.json');
    this.startingSeconds = startingSeconds;
    this.sessionTtlMs = sessionTtlMs;
    this.now = now;
    const stored = readJsonFile(this.file, null);
    this.state = {
      version: 1,
      nextUid: 10001,
      users: {},
      sessions: {},
      usage: [],
      ...(stored && typeof stored === 'object' ? stored : {}),
    };
  }

  save() {
    writeJsonFileAtomic(this.file, this.state);
  }

  // The record the service sends with its replies.
  static record(user) {
    const { uid, name, seconds, chat, createdAt, updatedAt } = user;
    return { uid, name, seconds, chat, createdAt, updatedAt };
  }

  users() {
    return Object.values(this.state.users);
  }

  byUid(uid) {
    return this.state.users[String(uid)] ?? null;
  }

  byUnionid(unionid) {
    return this.users().find((u) => u.unionid === unionid) ?? null;
  }

  // The user of a WeChat identity, created with the starting balance on the first login.
  upsertWechatUser({ unionid, nickname, headimgurl }) {
    const stamp = new Date(this.now()).toISOString();
    let user = this.byUnionid(unionid);
    if (!user) {
      const uid = this.state.nextUid++;
      user = { uid, unionid, name: nickname, headimgurl, seconds: this.startingSeconds, chat: [], createdAt: stamp, updatedAt: stamp };
      this.state.users[String(uid)] = user;
    } else {
      Object.assign(user, { name: nickname, headimgurl, updatedAt: stamp });
    }
    this.save();
    return user;
  }

  // A new login token for the user; only its digest is kept.
  openSession(uid) {
    const token = randomBytes(32).toString('base64url');
    this.pruneSessions();
    this.state.sessions[digest(token)] = { uid, expiresAt: this.now() + this.sessionTtlMs };
    this.save();
    return token;
  }

  userOfToken(token) {
    if (typeof token !== 'string' || !token) return null;
    const session = this.state.sessions[digest(token)];
    if (!session || session.expiresAt <= this.now()) return null;
    return this.byUid(session.uid);
  }

  pruneSessions() {
    const now = this.now();
    for (const [key, s] of Object.entries(this.state.sessions)) if (s.expiresAt <= now) delete this.state.sessions[key];
  }

  touch(user) {
    user.updatedAt = new Date(this.now()).toISOString();
  }

  addChat(user, { content, type, time }) {
    user.chat.push({ content, type, time });
    this.touch(user);
    this.save();
    return user;
  }

  setSeconds(user, seconds) {
    user.seconds = seconds;
    this.touch(user);
    this.save();
    return user;
  }

  // Deducts what is left of the requested seconds and logs the report.
  consume(user, requested, type) {
    const consumed = Math.min(requested, Math.max(0, user.seconds));
    user.seconds -= consumed;
    this.touch(user);
    this.state.usage.push({ uid: user.uid, requested, consumed, remaining: user.seconds, type: type ?? '', time: this.now() });
    if (this.state.usage.length > usageLogLimit) this.state.usage.splice(0, this.state.usage.length - usageLogLimit);
    this.save();
    return { consumed, remaining: user.seconds };
  }

  usage() {
    return this.state.usage.slice();
  }
}
