// How the pages turn a failure into the text they show or send.

// The message of an Error, or the thrown value itself as text (commands reject with plain strings).
export function errorText(failure) {
  if (failure instanceof Error) return failure.message;
  if (failure && typeof failure === 'object' && typeof failure.message === 'string') return failure.message;
  return String(failure);
}

// The failure of a cloud request that answered with a status outside 200..299.
export function statusError(status) {
  return new Error(`Velquor answered ${status}.`);
}
