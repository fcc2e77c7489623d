// The QR-connect login as the vendor's login partner runs it: each shown QR code is a ticket
// with a one-time confirmation address; confirming it gives the page a one-time code for the
// vendor's callback page, which trades it for the WeChat profile.
import { createHash, randomBytes } from 'node:crypto';

export const defaultNickname = 'Velmora体验用户';

export class QrLogin {
  constructor({ ticketTtlMs = 5 * 60 * 1000, codeTtlMs = 5 * 60 * 1000, now = () => Date.now() } = {}) {
    this.ticketTtlMs = ticketTtlMs;
    this.codeTtlMs = codeTtlMs;
    this.now = now;
    this.tickets = new Map();
    this.codes = new Map();
  }

  prune() {
    const now = this.now();
    for (const [id, t] of this.tickets) if (t.expiresAt <= now) this.tickets.delete(id);
    for (const [id, c] of this.codes) if (c.expiresAt <= now) this.codes.delete(id);
  }

  // A ticket for one shown QR code, remembering where the page goes once it is confirmed.
  open({ redirectUri, state, appid }) {
    this.prune();
    const id = randomBytes(18).toString('base64url');
    this.tickets.set(id, { id, redirectUri, state, appid, status: 'pending', createdAt: this.now(), expiresAt: this.now() + this.ticketTtlMs });
    return id;
  }

  // The WeChat identity of a nickname: the same name is the same user on every login.
  static identity(nickname, unionid) {
    const name = nickname || defaultNickname;
    const id = unionid || `o${createHash('sha256').update(`standin-wechat:${name}`).digest('base64url').slice(0, 27)}`;
    return { unionid: id, nickname: name };
  }

  // Confirms a pending ticket once. Returns the identity, or an error text.
  confirm(ticketId, { nickname, unionid, headimgurl }) {
    const ticket = this.tickets.get(ticketId);
    if (!ticket || ticket.expiresAt <= this.now()) return { error: '二维码已失效，请刷新二维码后重试' };
    if (ticket.status !== 'pending') return { error: '二维码已使用，请刷新二维码后重试' };
    const identity = QrLogin.identity(nickname, unionid);
    const code = randomBytes(24).toString('base64url');
    this.codes.set(code, { ...identity, headimgurl: headimgurl(identity), expiresAt: this.now() + this.codeTtlMs });
    Object.assign(ticket, { status: 'confirmed', code });
    return { identity };
  }

  // What the QR page learns when it polls: pending, expired, or confirmed with its redirect.
  // The redirect is given once; afterwards the ticket is spent.
  poll(ticketId) {
    const ticket = this.tickets.get(ticketId);
    if (!ticket || ticket.expiresAt <= this.now() || ticket.status === 'spent') return { status: 'expired' };
    if (ticket.status === 'pending') return { status: 'pending' };
    ticket.status = 'spent';
    const url = new URL(ticket.redirectUri);
    url.searchParams.set('code', ticket.code);
    url.searchParams.set('state', ticket.state ?? '');
    return { status: 'confirmed', redirect: url.href };
  }

  // Trades a code for the profile, once.
  exchange(code) {
    const entry = typeof code === 'string' ? this.codes.get(code) : undefined;
    if (entry) this.codes.delete(code);
    if (!entry || entry.expiresAt <= this.now()) return null;
    const { unionid, nickname, headimgurl } = entry;
    return { unionid, nickname, headimgurl };
  }

  pending() {
    this.prune();
    return [...this.tickets.values()].filter((t) => t.status === 'pending').sort((a, b) => a.createdAt - b.createdAt);
  }
}
