// Preact hooks over the focus state: the live status and a ticking clock.
import { useEffect, useState } from 'preact/hooks';
import { listen } from './bridge.js';
import { focusAction, readFocusStatus } from './focus_state.js';

// A value asked for once at mount, then replaced by every `event`'s payload; `read` checks each
// value, and one it answers null for is dropped. An event that came first is newer than the
// answer, which is then dropped too. `onEvent(value)` follows every event taken.
export function useAskedThenHeard(ask, event, read, initial, onEvent) {
  const [value, setValue] = useState(initial);
  useEffect(() => {
    let stop = () => {};
    let live = true;
    let heard = false;
    ask().then((answer) => {
      const v = read(answer);
      if (live && v && !heard) setValue(v);
    }).catch(() => {});
    listen(event, ({ payload }) => {
      const v = read(payload);
      if (!v) return;
      heard = true;
      setValue(v);
      if (onEvent) onEvent(v);
    }).then((unlisten) => {
      if (live) stop = unlisten;
      else unlisten();
    });
    return () => {
      live = false;
      stop();
    };
  }, []);
  return value;
}

// The page's FocusStatus; `onNote(note, status)` for every event that carries a note.
export function useFocusStatus(onNote) {
  return useAskedThenHeard(() => focusAction('state'), 'focus', readFocusStatus,
    { active: false, now: Date.now(), supported: true },
    (s) => { if (s.note && onNote) onNote(s.note, s); });
}

export function useNow(interval = 1000) {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const id = setInterval(() => setNow(Date.now()), interval);
    return () => clearInterval(id);
  }, [interval]);
  return now;
}
