// What the native side reports about the application (its package information).
import { invoke } from './core.js';

export function getName() {
  return invoke('plugin:app|name', {});
}

export function getVersion() {
  return invoke('plugin:app|version', {});
}

export function getIdentifier() {
  return invoke('plugin:app|identifier', {});
}
