// The focus card: a goal broken into a plan, reviewed and started, then followed to its end.
import { render } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import '../../lib/look.js';
import { account } from '../../lib/account.js';
import { focusAction, formatDuration, lockedSentence, makeHold, timeOfDay } from '../../lib/focus_state.js';
import { useFocusStatus, useNow } from '../../lib/focus_hooks.js';
import { ALWAYS_OPEN, requestPlan } from '../../lib/planner.js';

const CHOICES = [[25, '25 min'], [60, '1 hour'], [120, '2 hours'], [240, '4 hours']];
const close = () => focusAction('close').catch(() => {});

const card = {
  position: 'fixed', inset: '12px', borderRadius: '20px', background: 'var(--vq-card)',
  boxShadow: 'var(--vq-shadow-float)', padding: '24px', display: 'flex', flexDirection: 'column',
  gap: '20px', overflowY: 'auto', scrollbarWidth: 'none', color: 'var(--vq-text-strong)',
  fontFamily: 'var(--vq-font)',
};
const mainButton = {
  border: 'none', borderRadius: '999px', padding: '10px 20px', color: '#fff',
  background: 'var(--vq-orange-fill)', fontWeight: 600, cursor: 'pointer',
};
const plainButton = { ...mainButton, background: 'var(--vq-tint)', color: 'var(--vq-text-strong)' };
// A disabled main button looks it: faded, with no hand pointer.
const mainButtonWhen = (disabled) => (disabled ? { ...mainButton, opacity: 0.45, cursor: 'default' } : mainButton);
const muted = { color: 'var(--vq-text)', margin: 0 };
const heading = { margin: '0 0 8px', fontSize: '15px', fontWeight: 600 };
const chip = (on) => ({
  border: '1px solid var(--vq-line)', borderRadius: '999px', padding: '4px 12px', cursor: 'pointer',
  background: on ? 'var(--vq-night)' : 'transparent', color: on ? '#fff' : 'var(--vq-text-strong)',
});

function Header({ sentence }) {
  return (
    <header style={{ display: 'flex', alignItems: 'flex-start', gap: '12px' }}>
      <div style={{ flex: 1 }}>
        <h1 style={{ margin: 0, fontSize: '20px', fontWeight: 600, fontFamily: 'var(--vq-font-display)' }}>Vantrel Focus</h1>
        <p style={muted}>{sentence}</p>
      </div>
      <button type="button" aria-label="Close" style={{ ...plainButton, padding: '4px 10px' }} onClick={close}>×</button>
    </header>
  );
}

export function HoldButton({ label, action }) {
  const [progress, setProgress] = useState(0);
  const hold = useRef(null);
  if (!hold.current) {
    hold.current = makeHold({
      now: () => Date.now(),
      setInterval: (fn, ms) => window.setInterval(fn, ms),
      clearInterval: (id) => window.clearInterval(id),
      onProgress: setProgress,
      action,
    });
  }
  return (
    <button type="button" style={{ ...plainButton, position: 'relative', overflow: 'hidden' }}
      onPointerDown={() => hold.current.press()} onPointerUp={() => hold.current.release()}
      onPointerLeave={() => hold.current.leave()}>
      <span aria-hidden="true" style={{ position: 'absolute', inset: 0, width: `${progress * 100}%`,
        background: 'var(--vq-orange)', opacity: 0.35 }} />
      <span style={{ position: 'relative' }}>{label}</span>
    </button>
  );
}

function Running({ status, now }) {
  const { plan, started = now, deadline = now, hidden = [] } = status;
  return (
    <>
      <Header sentence={`Locked in until ${timeOfDay(deadline)}.`} />
      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'baseline' }}>
        <strong style={{ fontSize: '28px' }}>{formatDuration(now - started)}</strong>
        <span style={muted}>{formatDuration(deadline - now)} left</span>
      </div>
      <div>
        <h2 style={{ ...heading, fontSize: '16px' }}>{plan.goal}</h2>
        {plan.steps.map((step, index) => (
          <button type="button" key={index} data-done={step.done ? '' : undefined}
            style={{ display: 'block', width: '100%', textAlign: 'left', border: 'none', background: 'none',
              padding: '6px 0', cursor: 'pointer', color: 'inherit', textDecoration: step.done ? 'line-through' : 'none' }}
            onClick={() => focusAction('step', { done: !step.done, index }).catch(() => {})}>
            {step.done ? '☑' : '☐'} {step.text}
          </button>
        ))}
      </div>
      <p style={muted}>{hidden.length ? `Hidden for now: ${hidden.join(', ')}.` : 'Nothing has needed hiding yet.'}</p>
      <div style={{ display: 'flex', gap: '8px' }}>
        <HoldButton label="Hold to end early" action={() => focusAction('end').catch(() => {})} />
        <button type="button" style={mainButton} onClick={close}>Back to it</button>
      </div>
    </>
  );
}

function Review({ plan, offline, error, onChange, onBack, onStart, now }) {
  const [text, setText] = useState('');
  const removeStep = (i) => onChange({ ...plan, steps: plan.steps.filter((_, j) => j !== i) });
  const addStep = (e) => {
    e.preventDefault();
    if (!text.trim()) return;
    onChange({ ...plan, steps: [...plan.steps, { done: false, text: text.trim() }] });
    setText('');
  };
  return (
    <>
      <Header sentence="Say what you keep putting off. Velq breaks it into steps, clears your desktop and locks what pulls you away until it's done." />
      <section>
        <h2 style={heading}>
          The steps{offline ? ' (made on this PC, Velquor was out of reach)' : ''}
        </h2>
        <ol style={{ margin: 0, paddingLeft: '20px', listStyle: 'decimal' }}>
          {plan.steps.map((step, i) => (
            <li key={i} class="focus-step">
              {step.text} <button type="button" aria-label="Remove step" class="focus-remove" onClick={() => removeStep(i)}>×</button>
            </li>
          ))}
        </ol>
        <form onSubmit={addStep}>
          <input placeholder="Add a step" value={text} onInput={(e) => setText(e.currentTarget.value)}
            style={{ width: '100%', marginTop: '8px', padding: '6px', border: '1px solid var(--vq-line)', borderRadius: '8px' }} />
        </form>
      </section>
      <section>
        <h2 style={heading}>Stays open</h2>
        <div style={{ display: 'flex', flexWrap: 'wrap', gap: '6px' }}>
          {[...plan.open.filter((t) => !ALWAYS_OPEN.includes(t)), 'Search and sign-in pages', 'Your work apps']
            .map((t) => <span key={t} style={chip(false)}>{t}</span>)}
        </div>
      </section>
      <section>
        <h2 style={heading}>Locked until {timeOfDay(now + plan.minutes * 60_000)}</h2>
        <p style={muted}>{lockedSentence(plan.locked)}</p>
        <p style={muted}>You move to a desktop of its own, named for this goal, with a plain wallpaper, no icons and your
          editors and terminals brought along. Your other desktop waits, untouched, until you finish.</p>
      </section>
      {error && <p style={{ color: 'var(--vq-velq-red)', margin: 0 }}>{error}</p>}
      <div style={{ display: 'flex', gap: '8px', justifyContent: 'flex-end' }}>
        <button type="button" style={plainButton} onClick={onBack}>Back</button>
        <button type="button" style={mainButtonWhen(!plan.steps.length)} disabled={!plan.steps.length}
          title={plan.steps.length ? undefined : 'The plan has no steps yet: go back and describe the goal again.'}
          onClick={onStart}>Start focus</button>
      </div>
    </>
  );
}

function Entry({ goal, setGoal, minutes, setMinutes, busy, onAsk, field }) {
  return (
    <>
      <Header sentence="Say what you keep putting off. Velq breaks it into steps, clears your desktop and locks what pulls you away until it's done." />
      <textarea ref={field} rows={4} value={goal} placeholder="Set up our Google Ads account and update the LinkedIn company page"
        style={{ width: '100%', padding: '10px', border: '1px solid var(--vq-line)', borderRadius: '12px', resize: 'none' }}
        onInput={(e) => setGoal(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !e.shiftKey) {
            e.preventDefault();
            onAsk();
          }
        }} />
      <div style={{ display: 'flex', alignItems: 'center', gap: '6px' }}>
        <span style={muted}>Finish in</span>
        {CHOICES.map(([value, label]) => (
          <button type="button" key={value} style={chip(value === minutes)} onClick={() => setMinutes(value)}>{label}</button>
        ))}
      </div>
      <button type="button" style={mainButtonWhen(busy || !goal.trim())} disabled={busy || !goal.trim()}
        title={!busy && !goal.trim() ? 'Write your goal first.' : undefined} onClick={onAsk}>
        {busy ? 'Breaking it down…' : 'Break it down'}
      </button>
    </>
  );
}

function FocusPage() {
  const status = useFocusStatus();
  const now = useNow();
  const [goal, setGoal] = useState('');
  const [minutes, setMinutes] = useState(60);
  const [review, setReview] = useState(null);
  const [offline, setOffline] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const field = useRef(null);
  const box = useRef(null);
  const running = status.active && status.plan;
  const kind = running ? 'running' : review ? 'review' : 'entry';
  // One card holds every view: a new view starts at its top, not where the last one was scrolled to.
  useEffect(() => {
    if (box.current) box.current.scrollTop = 0;
  }, [kind]);

  useEffect(() => {
    const onKey = (e) => { if (e.key === 'Escape') close(); };
    const onFocus = () => field.current?.focus();
    window.addEventListener('keydown', onKey);
    window.addEventListener('focus', onFocus);
    field.current?.focus();
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('focus', onFocus);
    };
  }, []);

  const ask = async () => {
    const trimmed = goal.trim();
    if (!trimmed || busy) return;
    setBusy(true);
    setError('');
    const answer = await requestPlan(trimmed, minutes, {
      cloudOrigin: account.cloudOrigin,
      accessToken: account.accessToken,
      fetch: (...request) => fetch(...request),
    });
    setReview({ ...answer.plan, minutes });
    setOffline(answer.offline);
    setBusy(false);
  };
  const start = async () => {
    const answer = await focusAction('start', { plan: review }).catch((e) => ({ error: String(e) }));
    if (answer?.error) {
      setError(answer.error);
      return;
    }
    setReview(null);
    setGoal('');
  };

  let view;
  if (running) view = <Running status={status} now={now} />;
  else if (review) {
    view = <Review plan={review} offline={offline} error={error} now={now} onChange={setReview}
      onBack={() => setReview(null)} onStart={start} />;
  } else {
    view = <Entry goal={goal} setGoal={setGoal} minutes={minutes} setMinutes={setMinutes} busy={busy}
      onAsk={ask} field={field} />;
  }
  return (
    <main ref={box} style={card}>
      <style>{'.focus-remove{visibility:hidden;border:none;background:none;cursor:pointer}' +
        '.focus-step:hover .focus-remove{visibility:visible}'}</style>
      {view}
    </main>
  );
}

render(<FocusPage />, document.getElementById('app'));
