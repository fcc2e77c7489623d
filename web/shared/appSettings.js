// The user's settings: one reactive object, read live by whoever needs a value, saved whole
// under "app-settings" after every change.
import { reactive, toRaw } from 'vue';

const STORAGE_KEY = 'app-settings';

// Each key's default and the values it may take. A stored value outside these is not
// used: an interval of 0 minutes, say, would make auto-save fire continuously.
const schema = {
  backSetp: { default: 5, min: 1, max: 10 },
  forwardSetp: { default: 5, min: 1, max: 10 },
  escKey: { default: false },
  autoSave: { default: false },
  autoSaveTime: { default: 2, min: 1, max: 10 },
  useShift: { default: true },
  useSpace: { default: false },
  useEnter: { default: false },
  maxWords: { default: 20, min: 10, max: 30 },
  delPunc: { default: true },
  askSrtSave: { default: true },
};

export const settingDefaults = Object.freeze(Object.fromEntries(Object.entries(schema).map(([k, s]) => [k, s.default])));

export const settingRanges = Object.freeze(
  Object.fromEntries(
    Object.entries(schema)
      .filter(([, s]) => 'min' in s)
      .map(([k, s]) => [k, { min: s.min, max: s.max }]),
  ),
);

function acceptable(key, value) {
  const rule = schema[key];
  if (typeof rule.default === 'boolean') return typeof value === 'boolean';
  return typeof value === 'number' && Number.isFinite(value) && value >= rule.min && value <= rule.max;
}

export function loadSettings(storage = globalThis.localStorage) {
  const settings = { ...settingDefaults };
  let stored;
  try {
    const text = storage.getItem(STORAGE_KEY);
    if (text === null) return settings;
    stored = JSON.parse(text);
    if (stored === null || typeof stored !== 'object' || Array.isArray(stored)) {
      throw new TypeError('stored settings are not an object');
    }
  } catch (e) {
    console.warn('Failed to load settings from localStorage:', e);
    return settings;
  }
  const rejected = [];
  for (const [key, value] of Object.entries(stored)) {
    if (!(key in schema))
      settings[key] = value; // keys of other versions are kept as they are
    else if (acceptable(key, value)) settings[key] = value;
    else rejected.push(key);
  }
  if (rejected.length) console.warn('Stored settings out of range, using defaults for:', rejected.join(', '));
  return settings;
}

export const appSettings = reactive(loadSettings());

// The settings as last saved, all valid: what a value that is not one falls back to.
let lastValid = { ...toRaw(appSettings) };

/** Whether a value may stand for a setting (keys of other versions take anything). */
export function acceptsSetting(key, value) {
  return !(key in schema) || acceptable(key, value);
}

export function saveSettings() {
  try {
    localStorage.setItem(STORAGE_KEY, JSON.stringify({ ...toRaw(appSettings) }));
  } catch (e) {
    console.warn('Failed to save settings to localStorage:', e);
  }
}

// The only way the rest of the program changes a setting. A key left without a valid value
// (an emptied number box gives null) keeps the one it had: an auto-save interval of null
// minutes would fire every few milliseconds.
export function updateSettings(change) {
  change(appSettings);
  for (const key of Object.keys(schema)) {
    if (!acceptable(key, appSettings[key])) appSettings[key] = lastValid[key];
  }
  lastValid = { ...toRaw(appSettings) };
  saveSettings();
}
