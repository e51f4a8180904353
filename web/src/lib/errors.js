// How the pages turn a failure into the text they show or send.

// Thrown as a plain value (not an Error) when no account is stored or the refresh was refused.
export const SIGNED_OUT = 'signed-out';
export const SIGNED_OUT_TEXT = 'Sign in to Velquor Ziduviz first.';

// The message of an Error, or the thrown value itself as text (commands reject with plain strings).
// The signed-out marker is a value to test for, never a text: it reads as the sign-in prompt.
export function errorText(failure) {
  if (failure === SIGNED_OUT) return SIGNED_OUT_TEXT;
  if (failure instanceof Error) return failure.message;
  if (failure && typeof failure === 'object' && typeof failure.message === 'string') return failure.message;
  return String(failure);
}

// The failure of a cloud request that answered with a status outside 200..299.
export function statusError(status) {
  return new Error(`Velquor answered ${status}.`);
}

// A request that reached no server: offline, or a host name that does not resolve.
export const UNREACHABLE_TEXT = 'Velquor could not be reached. Check the internet connection and try again.';

export function unreachableError() {
  const error = new Error(UNREACHABLE_TEXT);
  error.name = 'NetworkError';
  return error;
}
