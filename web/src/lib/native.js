// Page defaults and the shortcut text, shared by the hub and the bar.

// What a page assumes until the `settings` command answers.
export const PAGE_DEFAULTS = { edge: 'left', microphone: null, shortcut: [] };

const KEY_RANK = ['Fn', 'Ctrl', 'Option', 'Alt', 'Shift', 'Cmd', 'Win'];

function rank(name) {
  const i = KEY_RANK.indexOf(name);
  return i < 0 ? KEY_RANK.length : i;
}

// ["Win", "Ctrl"] → "Ctrl + Win". Unknown names go last; equal ranks keep their order (stable sort).
// Anything but a list of names (a settings payload is outside input) reads as no keys.
export function formatShortcut(keys) {
  const names = Array.isArray(keys) ? keys.filter((k) => typeof k === 'string') : [];
  return names.sort((a, b) => rank(a) - rank(b)).join(' + ');
}
