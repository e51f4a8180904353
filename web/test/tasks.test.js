import { test } from 'node:test';
import assert from 'node:assert/strict';
import { tasksView, tracePath } from '../src/pages/tasks/tasks.js';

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
