import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest';
import { createTypewriter, insertAtEnd } from './typewriterInsert.js';

describe('typing feed', () => {
  let typed;
  let type;
  beforeEach(() => {
    vi.useFakeTimers();
    typed = '';
    type = createTypewriter({ insertUnit: (u) => (typed += u) });
  });
  afterEach(() => vi.useRealTimers());

  it('shows the first character at once and one more every 50 ms', () => {
    type('abc');
    expect(typed).toBe('a');
    vi.advanceTimersByTime(49);
    expect(typed).toBe('a');
    vi.advanceTimersByTime(1);
    expect(typed).toBe('ab');
    vi.advanceTimersByTime(50);
    expect(typed).toBe('abc');
  });

  it('types queued texts whole and in order, 50 ms after the last character of the one before', () => {
    type('ab');
    type('');
    type('xy');
    type('z');
    expect(typed).toBe('a');
    vi.advanceTimersByTime(50);
    expect(typed).toBe('ab');
    vi.advanceTimersByTime(50); // "ab" ends, the empty text takes no time, "x" follows
    expect(typed).toBe('abx');
    vi.advanceTimersByTime(100);
    expect(typed).toBe('abxyz');
    vi.advanceTimersByTime(1000);
    expect(typed).toBe('abxyz');
  });

  it('counts UTF-16 units: a character beyond the BMP takes two steps', () => {
    const units = [];
    type = createTypewriter({ insertUnit: (u) => units.push(u) });
    type('😀字');
    vi.advanceTimersByTime(100);
    expect(units).toEqual(['\ud83d', '\ude00', '字']);
  });

  it('a failing insert drops its character and the feed carries on', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    let first = true;
    type = createTypewriter({
      insertUnit: (u) => {
        if (first) {
          first = false;
          throw new Error('no editor');
        }
        typed += u;
      },
    });
    type('ab');
    type('c');
    vi.advanceTimersByTime(200);
    expect(typed).toBe('bc');
  });
});

describe('insertion at the end of the text', () => {
  it('moves the selection to the end, inserts as text and keeps it in view', () => {
    const calls = [];
    const body = {};
    const editor = {
      getBody: () => body,
      selection: {
        select: (node, content) => calls.push(['select', node === body, content]),
        collapse: (toStart) => calls.push(['collapse', toStart]),
        scrollIntoView: () => calls.push(['scroll']),
      },
      insertContent: (html) => calls.push(['insert', html]),
    };
    insertAtEnd(editor, '<');
    insertAtEnd(null, 'x');
    expect(calls).toEqual([['select', true, true], ['collapse', false], ['insert', '&lt;'], ['scroll']]);
  });
});
