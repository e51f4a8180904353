// The cover over a locked page or one outside the plan: back to work, or let it through.
import { render } from 'preact';
import '../../lib/look.js';
import { coverTexts, focusAction, readCoverRecord } from '../../lib/focus_state.js';
import { useAskedThenHeard, useNow } from '../../lib/focus_hooks.js';

const button = { border: 'none', borderRadius: '999px', padding: '10px 20px', fontWeight: 600, cursor: 'pointer' };

function CoverPage() {
  // A record that is not one draws nothing, as a record without a cover does.
  const record = useAskedThenHeard(() => focusAction('cover'), 'focus-cover',
    (value) => readCoverRecord(value) ?? { cover: null, state: null }, null);
  const now = useNow();
  if (!record?.cover || !record?.state?.plan) return null;
  const texts = coverTexts(record, now);
  return (
    // A cover shorter than its column scrolls from the column's top rather than cutting both ends.
    <main style={{ position: 'fixed', inset: 0, display: 'flex', overflowY: 'auto', scrollbarWidth: 'none',
      background: 'color-mix(in srgb, var(--vq-night) 92%, transparent)', color: 'var(--vq-mist)', fontFamily: 'var(--vq-font)' }}>
      <div style={{ maxWidth: '448px', margin: 'auto', display: 'flex', flexDirection: 'column', gap: '14px', padding: '16px' }}>
        <small style={{ textTransform: 'uppercase', letterSpacing: '0.08em', opacity: 0.7 }}>{texts.top}</small>
        <h1 style={{ margin: 0, fontSize: '24px', fontFamily: 'var(--vq-font-display)' }}>{texts.heading}</h1>
        <p style={{ margin: 0 }}>{texts.sentence}</p>
        <div style={{ display: 'flex', gap: '8px' }}>
          <button type="button" style={{ ...button, color: '#fff', background: 'var(--vq-orange-fill)' }}
            onClick={() => focusAction('back').catch(() => {})}>Back to work</button>
          {record.cover.kind === 'ask' && (
            <button type="button" style={{ ...button, background: 'var(--vq-mist)', color: 'var(--vq-night)' }}
              onClick={() => focusAction('allow', { name: record.cover.name }).catch(() => {})}>It's for my goal</button>
          )}
        </div>
        <p style={{ margin: 0, opacity: 0.7 }}>Switch to a tab for your goal and this lifts. Nothing was closed.</p>
      </div>
    </main>
  );
}

render(<CoverPage />, document.getElementById('app'));
