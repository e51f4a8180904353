// What the tasks page derives from the hands-free job list.

const BUSY = new Set(['working', 'waiting']);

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
