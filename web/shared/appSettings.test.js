import { describe, it, expect, vi, beforeEach } from 'vitest';
import { loadSettings, settingDefaults } from './appSettings.js';

// The settings live under this local-storage key: a changed key would lose every saved setting.
const STORAGE_KEY = 'app-settings';

const defaults = {
  backSetp: 5,
  forwardSetp: 5,
  escKey: false,
  autoSave: false,
  autoSaveTime: 2,
  useShift: true,
  useSpace: false,
  useEnter: false,
  maxWords: 20,
  delPunc: true,
  askSrtSave: true,
};

function storageWith(text) {
  return { getItem: (k) => (k === STORAGE_KEY ? text : null) };
}

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

describe('loading', () => {
  it('has the eleven defaults, spelled as stored', () => {
    expect(settingDefaults).toEqual(defaults);
  });

  it.each([
    ['absent', null, defaults],
    ['a stored object that lacks keys', JSON.stringify({ backSetp: 8, useShift: false }), { ...defaults, backSetp: 8, useShift: false }],
    ['keys of another version, kept', JSON.stringify({ maxWords: 12, theme: 'dark' }), { ...defaults, maxWords: 12, theme: 'dark' }],
    ['unparsable text', '{not json', defaults],
    ['JSON that is not an object', '"abc"', defaults],
    ['a JSON list', '[1,2]', defaults],
    ['JSON null', 'null', defaults],
  ])('%s', (_, text, expected) => {
    expect(loadSettings(storageWith(text))).toEqual(expected);
  });

  it.each([
    ['autoSaveTime', 0],
    ['autoSaveTime', 11],
    ['autoSaveTime', '5'],
    ['backSetp', -3],
    ['forwardSetp', null],
    ['maxWords', 9],
    ['maxWords', 31],
    ['escKey', 'true'],
    ['autoSave', 1],
    ['useSpace', null],
  ])('a stored %s of %j falls back to its default while the other keys load', (key, value) => {
    const neighbour = key === 'forwardSetp' ? 'backSetp' : 'forwardSetp';
    const loaded = loadSettings(storageWith(JSON.stringify({ [neighbour]: 7, delPunc: false, [key]: value })));
    expect(loaded[key]).toBe(defaults[key]);
    expect(loaded[neighbour]).toBe(7);
    expect(loaded.delPunc).toBe(false);
  });

  it('accepts values on the bounds of their ranges', () => {
    const edges = { backSetp: 1, forwardSetp: 10, autoSaveTime: 10, maxWords: 30, escKey: true };
    expect(loadSettings(storageWith(JSON.stringify(edges)))).toEqual({ ...defaults, ...edges });
  });

  it('a storage that throws on reading gives the defaults with a warning', () => {
    const storage = {
      getItem() {
        throw new Error('denied');
      },
    };
    expect(loadSettings(storage)).toEqual(defaults);
    expect(console.warn).toHaveBeenCalledWith('Failed to load settings from localStorage:', expect.any(Error));
  });
});

describe('the shared settings object', () => {
  async function freshModule() {
    vi.resetModules();
    return import('./appSettings.js');
  }

  it('loads at import without writing anything back', async () => {
    localStorage.setItem(STORAGE_KEY, JSON.stringify({ autoSaveTime: 0, escKey: true }));
    const { appSettings } = await freshModule();
    expect(appSettings.autoSaveTime).toBe(2);
    expect(appSettings.escKey).toBe(true);
    expect(JSON.parse(localStorage.getItem(STORAGE_KEY))).toEqual({ autoSaveTime: 0, escKey: true });
  });

  it('updateSettings changes the live object and saves the whole object, and survives a restart', async () => {
    localStorage.setItem(STORAGE_KEY, JSON.stringify({ theme: 'x' }));
    const { appSettings, updateSettings } = await freshModule();
    updateSettings((s) => {
      s.useSpace = true;
      s.backSetp = 3;
    });
    expect(appSettings.useSpace).toBe(true);
    expect(JSON.parse(localStorage.getItem(STORAGE_KEY))).toEqual({ ...defaults, theme: 'x', useSpace: true, backSetp: 3 });

    const again = await freshModule();
    expect(again.appSettings).toMatchObject({ useSpace: true, backSetp: 3, theme: 'x' });
  });

  it('a value that is no valid setting leaves the key as it was, in the object and in storage', async () => {
    const { appSettings, updateSettings } = await freshModule();
    updateSettings((s) => {
      s.autoSaveTime = 4;
    });
    updateSettings((s) => {
      s.autoSaveTime = null;
      s.backSetp = Number.NaN;
      s.useShift = 'yes';
      s.forwardSetp = 6;
    });
    expect(appSettings).toMatchObject({ autoSaveTime: 4, backSetp: 5, useShift: true, forwardSetp: 6 });
    expect(JSON.parse(localStorage.getItem(STORAGE_KEY))).toMatchObject({ autoSaveTime: 4, backSetp: 5, useShift: true, forwardSetp: 6 });
  });

  it('a refused write keeps the change for this run and only warns', async () => {
    const { appSettings, updateSettings } = await freshModule();
    const setItem = vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    updateSettings((s) => {
      s.maxWords = 25;
    });
    expect(setItem).toHaveBeenCalled();
    expect(appSettings.maxWords).toBe(25);
    expect(console.warn).toHaveBeenCalledWith('Failed to save settings to localStorage:', expect.any(Error));
  });
});
