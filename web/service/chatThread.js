// The support thread shown in the chat panel, built from the user record's conversation.
const WELCOME = '欢迎使用Velmora，有任何疑问，请在这里给客服留言。';

export function threadOf(chat, now = Date.now()) {
  if (!Array.isArray(chat) || chat.length === 0) return { messages: [{ content: WELCOME, type: 'support', time: now }], awaitingReply: false };
  const messages = chat.map(({ content, type, time }) => ({ content, type, time }));
  return { messages, awaitingReply: messages.at(-1).type === 'user' };
}

const two = (n) => String(n).padStart(2, '0');

// Year-month-day hour:minute in local time.
export function chatTime(ms) {
  const d = new Date(ms);
  if (Number.isNaN(d.getTime())) return '';
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}
