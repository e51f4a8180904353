import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readJobs, tasksView, tracePath } from '../src/pages/tasks/tasks.js';
import { mountPage } from './dom.js';

const job = (id, state, tasks = [], more = {}) => ({ id, said: `job ${id}`, state, tasks, ...more });
const task = (state) => ({ do: state, id: state, state, trace: [] });

test('values the tasks page derives from the job list', () => {
  const cases = [
    [{ jobs: [], hover: true, pinned: false }, { open: true, active: 0, answer: '', chat: '', orbLabel: 'Handsfree is listening' }],
    [{ jobs: [job(1, 'working', [task('waiting')])], hover: false, pinned: false },
      { open: false, active: 1, answer: '', chat: '', orbLabel: 'Handsfree is working on 1 tasks' }],
    [{ jobs: [job(1, 'working'), job(2, 'working', [task('done'), task('working')])], hover: false, pinned: true },
      { open: true, active: 1, answer: '', chat: '', orbLabel: 'Handsfree is working on 1 tasks' }],
    [{ jobs: [job(1, 'working'), job(2, 'working', [task('done')])], hover: false, pinned: false },
      { open: false, active: 2, answer: '', chat: '', orbLabel: 'Handsfree is working on 2 tasks' }],
    [{ jobs: [job(1, 'done', [], { answer: 'old', chat: 'c1' }), job(2, 'done', [], { answer: 'new', chat: 'c2' }), job(3, 'failed')], hover: false, pinned: false },
      { open: false, active: 0, answer: 'new', chat: 'c2', orbLabel: 'Handsfree is listening' }],
  ];
  for (const [state, expected] of cases) {
    const { jobs, ...view } = tasksView(state);
    assert.deepEqual(view, expected, JSON.stringify(state));
    assert.equal(jobs.length, state.jobs.length);
  }
  assert.equal(tracePath('c2'), '/c/c2');
  assert.deepEqual(tasksView({ jobs: 'not a list' }).jobs, []);
});

const GOOD = [{ id: 1, said: 'find a flight', state: 'working', tasks: [
  { do: 'Search flights', id: 'a', state: 'working', trace: [{ ok: true, text: 'Open tab' }] }] }];

test('tasks page: a job list of the wrong shape draws what it can and never breaks the page', async () => {
  const page = await mountPage('tasks', { handlers: { tasks_rect: () => null } });
  const drawn = () => [...page.document.querySelectorAll('.velq-said, .velq-planning, .velq-do, .velq-trace, .velq-job-answer')]
    .map((e) => e.textContent);
  try {
    await page.emit('tasks-hover', true);
    const good = ['find a flight', 'Search flights', 'Open tab'];
    const cases = [
      [GOOD, good],
      [[{ id: 2, said: 'open mail', state: 'working', tasks: [null, 7] }], ['open mail', 'Planning']],
      [[{ id: 3, said: 'open mail', state: 'done', tasks: 'x' }], ['open mail']],
      [[{ id: 4, said: 'open mail', state: 'working', tasks: [{ do: 5, id: {}, state: 'working', trace: 'x' }] }], ['open mail', '']],
      [[{ id: 5, said: 'open mail', state: 'working', tasks: [{ do: 'Look', id: 't', state: 'working', trace: [null, { text: 9 }] }] }],
        ['open mail', 'Look', '']],
      [[null, 5, 'job', [], { id: {}, said: { text: 'x' }, state: 1, answer: 7, chat: 9 }], ['']],
      [GOOD, good],
      // Not a list: the list shown stays.
      ['x', good],
      [{ jobs: [] }, good],
    ];
    for (const [payload, texts] of cases) {
      await page.emit('handsfree-tasks', payload);
      assert.deepEqual(drawn(), texts, JSON.stringify(payload));
      assert.ok(page.document.getElementById('handsfree-orb'), JSON.stringify(payload));
    }
  } finally {
    await page.end();
  }
});

test('tasks page: the content box is reported again when the side moves it', async () => {
  const page = await mountPage('tasks', { handlers: { tasks_rect: () => null } });
  try {
    const root = page.document.documentElement;
    const content = page.document.querySelector('.velq-content');
    content.getBoundingClientRect = () => ({ x: root.dataset.side === 'left' ? 12 : 288, y: 408, width: 40, height: 40 });
    page.window.devicePixelRatio = 1.5;
    const rects = () => page.invoke.calls.filter(([c]) => c === 'tasks_rect').map(([, a]) => a.rect);
    root.dataset.side = 'left';
    await page.advance(0);
    assert.deepEqual(rects().at(-1), [18, 612, 60, 60]);
    assert.equal(page.document.querySelector('.velq-tasks-page').dataset.side, 'left');
    root.dataset.side = 'right';
    await page.advance(0);
    assert.deepEqual(rects().at(-1), [432, 612, 60, 60]);
  } finally {
    await page.end();
  }
});

test('readJobs keeps the shape the tasks page draws', () => {
  assert.equal(readJobs(null), null);
  assert.deepEqual(readJobs([{ id: 1, said: 's', state: 'done', tasks: [{ do: 'd', id: 't1', state: 'done', trace: [{ ok: true, text: 'x' }] }],
    answer: 'a', chat: 'c', extra: 1 }]), [{ id: 1, said: 's', state: 'done', answer: 'a', chat: 'c',
    tasks: [{ do: 'd', id: 't1', state: 'done', trace: [{ ok: true, text: 'x' }] }] }]);
});
