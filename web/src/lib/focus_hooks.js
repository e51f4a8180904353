// Preact hooks over the focus state: the live status and a ticking clock.
import { useEffect, useState } from 'preact/hooks';
import { listen } from './bridge.js';
import { focusAction, readFocusStatus } from './focus_state.js';

// The page's FocusStatus; `onNote(note, status)` for every event that carries a note.
export function useFocusStatus(onNote) {
  const [status, setStatus] = useState({ active: false, now: Date.now(), supported: true });
  useEffect(() => {
    let stop = () => {};
    let live = true;
    // An event that came first is newer than the answer.
    let heard = false;
    focusAction('state').then((answer) => {
      const s = readFocusStatus(answer);
      if (live && s && !heard) setStatus(s);
    }).catch(() => {});
    listen('focus', ({ payload }) => {
      const s = readFocusStatus(payload);
      if (!s) return;
      heard = true;
      setStatus(s);
      if (s.note && onNote) onNote(s.note, s);
    }).then((unlisten) => {
      if (live) stop = unlisten;
      else unlisten();
    });
    return () => {
      live = false;
      stop();
    };
  }, []);
  return status;
}

export function useNow(interval = 1000) {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const id = setInterval(() => setNow(Date.now()), interval);
    return () => clearInterval(id);
  }, [interval]);
  return now;
}
