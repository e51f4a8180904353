// The pill: the session's timer at the top of the screen, its steps while hovered, its notes and
// its summary.
import { render } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import '../../lib/look.js';
import { invoke, listen } from '../../lib/bridge.js';
import { focusAction, formatDuration, makeNoteBox, noteText, pillProgress, pillRect } from '../../lib/focus_state.js';
import { useFocusStatus, useNow } from '../../lib/focus_hooks.js';
import { useHitBox } from '../../lib/hit_box.js';
import { chatStatus } from '../../lib/planner.js';

const night = 'var(--vq-night)';
const mist = 'var(--vq-mist)';
const mutedText = `color-mix(in srgb, ${mist} 62%, ${night})`;
const hoverFill = `color-mix(in srgb, ${mist} 14%, ${night})`;
const box = { width: '288px', background: night, color: mist, borderRadius: '16px', padding: '12px 14px',
  boxSizing: 'border-box', fontFamily: 'var(--vq-font)', fontSize: '13px' };
const button = { border: 'none', borderRadius: '10px', background: 'transparent', color: mist, padding: '6px 8px',
  cursor: 'pointer', textAlign: 'left' };

function Summary({ summary }) {
  return (
    <div style={box}>
      <strong>{summary.why === 'time' ? "Time's up" : 'Focus over'}</strong>
      <p style={{ margin: '4px 0 0', color: mutedText }}>
        {formatDuration(summary.seconds * 1000)} focused · {summary.done} of {summary.steps} steps done. Your desktop is back.
      </p>
    </div>
  );
}

function Pill({ status, now, hovered }) {
  const { plan, started = now, deadline = now } = status;
  const left = (1 - pillProgress(status, now)) * 100;
  return (
    <>
      <div style={{ position: 'relative', height: '36px', borderRadius: '999px', background: night, color: mist,
        display: 'flex', alignItems: 'center', gap: '8px', padding: '0 14px', overflow: 'hidden',
        fontFamily: 'var(--vq-font)', fontVariantNumeric: 'tabular-nums' }}>
        <i style={{ width: '6px', height: '6px', borderRadius: '50%', background: 'var(--vq-orange)' }} />
        {formatDuration(now - started)}
        <i style={{ position: 'absolute', left: 0, bottom: 0, height: '2px', width: `${left}%`, background: 'var(--vq-orange)' }} />
      </div>
      {hovered && (
        <div style={{ ...box, marginTop: '6px' }}>
          <div style={{ display: 'flex', gap: '8px' }}>
            <strong style={{ flex: 1, display: '-webkit-box', WebkitLineClamp: 2, WebkitBoxOrient: 'vertical', overflow: 'hidden' }}>
              {plan.goal}
            </strong>
            <span style={{ color: mutedText }}>{formatDuration(deadline - now)} left</span>
          </div>
          {plan.steps.map((step, index) => (
            <button type="button" key={index} style={{ ...button, display: 'block', width: '100%',
              textDecoration: step.done ? 'line-through' : 'none' }}
              onMouseEnter={(e) => { e.currentTarget.style.background = hoverFill; }}
              onMouseLeave={(e) => { e.currentTarget.style.background = 'transparent'; }}
              onClick={() => focusAction('step', { done: !step.done, index }).catch(() => {})}>
              {step.done ? '☑' : '☐'} {step.text}
            </button>
          ))}
          <div style={{ display: 'flex', gap: '6px', marginTop: '6px' }}>
            <button type="button" style={{ ...button, background: hoverFill }}
              onClick={() => invoke('open_page', {
                path: `/new?model=ziduviz_search&prompt=${encodeURIComponent(chatStatus(plan, ''))}`,
              }).catch(() => {})}>Chat</button>
            <button type="button" style={{ ...button, background: hoverFill }}
              onClick={() => focusAction('open').catch(() => {})}>More</button>
          </div>
        </div>
      )}
    </>
  );
}

function PillPage() {
  const [note, setNote] = useState('');
  const notes = useRef(null);
  if (!notes.current) notes.current = makeNoteBox({ setTimeout: (fn, ms) => window.setTimeout(fn, ms), onText: setNote });
  const status = useFocusStatus((n, s) => notes.current.show(noteText(n, s)));
  const now = useNow();
  const [hovered, setHovered] = useState(false);
  const content = useRef(null);

  useEffect(() => {
    let stop = () => {};
    listen('focus-hover', ({ payload }) => setHovered(payload === true)).then((unlisten) => { stop = unlisten; });
    return () => stop();
  }, []);
  useHitBox(content, (r, ratio) => {
    focusAction('rect', { rect: pillRect(r, ratio) }).catch(() => {});
  });

  let body = null;
  if (status.summary && !status.active) body = <Summary summary={status.summary} />;
  else if (status.plan) body = <Pill status={status} now={now} hovered={hovered} />;
  return (
    <div style={{ display: 'flex', justifyContent: 'center', paddingTop: '8px' }}>
      <div ref={content} style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: '6px' }}>
        {body}
        {note && <div style={{ ...box, width: 'auto', maxWidth: '288px', padding: '6px 12px' }}>{note}</div>}
      </div>
    </div>
  );
}

render(<PillPage />, document.getElementById('app'));
