// The hub's opening loop: once signed in, ask the cloud for a desktop session until one opens.
// A window that asked less than 16 s ago (the hub came back from a refused cloud page) waits 4 s
// first, so a cloud that keeps sending it back is not asked in a tight loop.
import { errorText } from '../../lib/errors.js';

export const OPENED_KEY = 'velq-desktop:opened';
export const RECENT_MS = 16000;
export const RETRY_MS = 4000;

// deps: open() → Promise (navigates away on success), storage (sessionStorage), now() → ms,
// setTimeout/clearTimeout, onNote(text). Returns a function that cancels the pending wait.
export function startOpeningLoop({ open, storage, now, setTimeout, clearTimeout, onNote }) {
  let timer = null;
  let cancelled = false;

  const attempt = async () => {
    timer = null;
    storage.setItem(OPENED_KEY, String(now()));
    try {
      await open();
    } catch (failure) {
      if (cancelled) return;
      // Out of reach: the note's own "try again" is what this loop does.
      const text = failure?.name === 'NetworkError' ? 'Velquor could not be reached.' : errorText(failure);
      onNote(`${text} Trying again.`);
      timer = setTimeout(attempt, RETRY_MS);
    }
  };

  const last = Number(storage.getItem(OPENED_KEY)) || 0;
  if (now() - last < RECENT_MS) timer = setTimeout(attempt, RETRY_MS);
  else attempt();

  return () => {
    cancelled = true;
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
}
