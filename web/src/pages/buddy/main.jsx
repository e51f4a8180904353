// The buddy page: pointer triangle, level bars, thinking ring and the speech bubble.
import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import '../../lib/look.js';
import './buddy.css';
import { emitTo, listen } from '../../lib/bridge.js';
import { BAR_WEIGHTS, createBuddy } from './buddy.js';

const reducedMotion = () => window.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false;

function Buddy({ buddy }) {
  const [state, setState] = useState(buddy.state());
  useEffect(() => {
    buddy.setView(setState);
  }, []);
  const right = (state.side & 1) !== 0;
  const bottom = (state.side & 2) !== 0;
  const corner = `${right ? 'right' : 'left'} ${bottom ? 'bottom' : 'top'}`;
  const glyph = state.mode === 'listen' ? 'listen' : state.mode === 'think' ? 'think' : state.visible ? 'arrow' : '';
  return (
    <div class={`velq-buddy ${right ? 'is-right' : 'is-left'} ${bottom ? 'is-bottom' : 'is-top'}`}>
      <div class="velq-buddy-mark">
        <svg class={`velq-buddy-arrow ${glyph === 'arrow' ? 'on' : ''}`} viewBox="0 0 16 16"
          style={{ transform: `rotate(${state.turn}deg)` }}>
          <polygon points="8,-1.24 16,12.62 0,12.62" />
        </svg>
        <div class={`velq-buddy-bars ${glyph === 'listen' ? 'on' : ''}`} style={{ '--level': state.level }}>
          {BAR_WEIGHTS.map((w, i) => (
            <i style={{ height: `calc(3px + var(--level) * ${10 * w}px)`, animationDelay: `${-0.1 * i}s` }} />
          ))}
        </div>
        <div class={`velq-buddy-ring ${glyph === 'think' ? 'on' : ''}`} />
      </div>
      <div class={`velq-buddy-bubble ${state.visible ? 'on' : ''}`} key={state.bubble.count}
        style={{ transformOrigin: corner }}>
        {state.typed}
      </div>
    </div>
  );
}

let view = () => {};
const buddy = createBuddy({
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (id) => window.clearTimeout(id),
  random: Math.random,
  reducedMotion,
  onChange: (state) => view(state),
});
buddy.setView = (set) => {
  view = set;
};

listen('buddy', (e) => buddy.onBuddy(e.payload));
listen('buddy-side', (e) => buddy.onSide(e.payload));
render(<Buddy buddy={buddy} />, document.getElementById('app'));
emitTo('bar', 'buddy-ready', null).catch(() => {});
