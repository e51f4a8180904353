// What the tasks page derives from the hands-free job list.

const BUSY = new Set(['working', 'waiting']);

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const text = (value) => (typeof value === 'string' ? value : '');
const records = (value) => (Array.isArray(value) ? value.filter(isObject) : []);
// Ids name elements (handsfree-job-<id>): a text or a number, else none.
const id = (value) => (typeof value === 'string' || Number.isFinite(value) ? value : '');

function readTask(task) {
  return {
    do: text(task.do),
    id: id(task.id),
    state: text(task.state),
    trace: records(task.trace).map((line) => ({ ok: line.ok === true, text: text(line.text) })),
  };
}

// Any page may send `handsfree-tasks`, so a job list is read by type before it is drawn: entries
// that are not objects are left out, a text that is not one is empty and a list that is not one
// holds nothing. Null for a payload that is not a list (the shown list stays).
export function readJobs(value) {
  if (!Array.isArray(value)) return null;
  return value.filter(isObject).map((job) => {
    const read = { id: id(job.id), said: text(job.said), state: text(job.state), tasks: records(job.tasks).map(readTask) };
    if (typeof job.answer === 'string') read.answer = job.answer;
    if (typeof job.chat === 'string') read.chat = job.chat;
    return read;
  });
}

// Tasks working or waiting over all jobs; when none, the jobs still working (planning).
export function activeCount(jobs) {
  const tasks = jobs.reduce((n, job) => n + (job.tasks ?? []).filter((t) => BUSY.has(t.state)).length, 0);
  return tasks || jobs.filter((job) => job.state === 'working').length;
}

const newest = (jobs, key) => {
  for (let i = jobs.length - 1; i >= 0; i--) if (typeof jobs[i][key] === 'string' && jobs[i][key]) return jobs[i][key];
  return '';
};

export function tasksView({ jobs, hover, pinned }) {
  const list = Array.isArray(jobs) ? jobs.filter((j) => j && typeof j === 'object') : [];
  const active = activeCount(list);
  return {
    jobs: list,
    open: !!hover || !!pinned,
    active,
    answer: newest(list, 'answer'),
    chat: newest(list, 'chat'),
    orbLabel: active > 0 ? `Handsfree is working on ${active} tasks` : 'Handsfree is listening',
  };
}

// The page of the full conversation in the hub.
export const tracePath = (chat) => `/c/${chat}`;

export const LISTENING = 'Handsfree is listening. Say what you want done.';
export const TRACE_LINES = 5;
