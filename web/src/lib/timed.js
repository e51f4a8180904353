// Time limits for requests to the cloud: the web engine never ends a request whose server never
// answers, and a closed lid mid-request leaves one like that behind.

// What a cloud request and the reading of its answer may take.
export const CLOUD_WAIT_MS = 15000;
export const NO_ANSWER_IN_TIME = 'Velquor did not answer.';

// The failure of work that ran out of time: a TimeoutError, so callers can tell it from an abort.
export function timeoutError() {
  const error = new Error(NO_ANSWER_IN_TIME);
  error.name = 'TimeoutError';
  return error;
}

// Runs `work(signal)` and answers its outcome, or rejects with timeoutError() once `ms` have passed
// (the signal then aborts, ending the request and the reading of its body). An abort of `outer`
// aborts the signal too and leaves the work's own failure to come through.
// timers: setTimeout, clearTimeout.
export function withinTime({ setTimeout, clearTimeout }, ms, work, outer) {
  const abort = new AbortController();
  const passOn = () => abort.abort(outer.reason);
  if (outer?.aborted) passOn();
  else outer?.addEventListener?.('abort', passOn, { once: true });
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => {
      abort.abort(timeoutError());
      reject(timeoutError());
    }, ms);
  });
  const done = Promise.resolve().then(() => work(abort.signal));
  done.catch(() => {});
  return Promise.race([done, late]).finally(() => {
    clearTimeout(timer);
    outer?.removeEventListener?.('abort', passOn);
  });
}
