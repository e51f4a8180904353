// The tasks page: the hands-free orb and, while hovered or pinned, the panel of recent requests.
import { render } from 'preact';
import { useEffect, useReducer, useRef, useState } from 'preact/hooks';
import '../../lib/look.js';
import './tasks.css';
import { invoke, listen } from '../../lib/bridge.js';
import { useHitBox } from '../../lib/hit_box.js';
import { LISTENING, TRACE_LINES, readJobs, tasksView, tracePath } from './tasks.js';

const ignore = () => {};
const root = document.documentElement;
const readSide = () => (root.dataset.side === 'left' ? 'left' : 'right');

function Mark({ state }) {
  return <span class="velq-mark" data-state={state} aria-label={state} />;
}

function Task({ task }) {
  const working = task.state === 'working';
  const trace = working ? (task.trace ?? []).slice(-TRACE_LINES) : [];
  return (
    <div class="velq-task" id={`handsfree-task-${task.id}`} data-state={task.state}>
      <div class="velq-row"><Mark state={task.state} /><span class="velq-do">{task.do}</span></div>
      {trace.map((line, i) => (
        <div class="velq-trace" data-ok={line.ok ? '' : undefined} data-last={i === trace.length - 1 ? '' : undefined}>
          {line.text}
        </div>
      ))}
    </div>
  );
}

function Job({ job }) {
  const tasks = job.tasks ?? [];
  return (
    <div class="velq-job" id={`handsfree-job-${job.id}`} data-state={job.state}>
      <div class="velq-row"><Mark state={job.state} /><span class="velq-said">{job.said}</span></div>
      {!tasks.length && job.state === 'working' && <div class="velq-planning">Planning</div>}
      {tasks.length > 0 && <div class="velq-tasks">{tasks.map((t) => <Task task={t} />)}</div>}
      {job.answer && <div class="velq-job-answer">{job.answer}</div>}
    </div>
  );
}

function Tasks() {
  const [state, update] = useReducer((s, change) => ({ ...s, ...change }), { jobs: [], hover: false, pinned: false });
  const [side, setSide] = useState(readSide());
  const box = useRef(null);
  useEffect(() => {
    listen('handsfree-tasks', (e) => {
      const jobs = readJobs(e.payload);
      if (jobs) update({ jobs });
    });
    listen('tasks-hover', (e) => update({ hover: e.payload === true }));
    const watch = new MutationObserver(() => setSide(readSide()));
    watch.observe(root, { attributes: true, attributeFilter: ['data-side'] });
    return () => watch.disconnect();
  }, []);
  useHitBox(box, (r, scale) => {
    invoke('tasks_rect', { rect: [r.x * scale, r.y * scale, r.width * scale, r.height * scale] }).catch(ignore);
  });
  const view = tasksView(state);
  const orb = (
    <button type="button" id="handsfree-orb" class="velq-orb" aria-label={view.orbLabel} aria-pressed={state.pinned ? 'true' : 'false'}
      data-active={view.active > 0 ? '' : undefined} onClick={() => update({ pinned: !state.pinned })}>
      <span class="velq-ball" />
      {view.active > 0 && <span class="velq-ring" />}
      {view.active > 0 && <span class="velq-count">{view.active}</span>}
    </button>
  );
  const bubble = !view.open && view.answer ? <div id="handsfree-answer" class="velq-answer">{view.answer}</div> : null;
  return (
    <div class="velq-tasks-page" data-side={side}>
      <div class="velq-content" ref={box}>
        {view.open && (
          <div id="handsfree-orb-panel" class="velq-panel">
            {!view.jobs.length && <div class="velq-listening">{LISTENING}</div>}
            {view.jobs.map((job) => <Job job={job} />)}
            {view.chat && (
              <button type="button" id="handsfree-trace" class="velq-trace-link"
                onClick={() => invoke('open_page', { path: tracePath(view.chat) }).catch(ignore)}>
                Open the full trace
              </button>
            )}
          </div>
        )}
        <div class="velq-orb-row">{side === 'left' ? [orb, bubble] : [bubble, orb]}</div>
      </div>
    </div>
  );
}

render(<Tasks />, document.getElementById('app'));
