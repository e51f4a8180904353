// The sign-in page's test of an e-mail address: name@host.tld with no blanks and one "@".
const ADDRESS = /^[^@\s]+@[^@\s]+\.[^@\s]+$/;

// The trimmed address, or null when it is not one.
export function validEmail(text) {
  const trimmed = text.trim();
  return ADDRESS.test(trimmed) ? trimmed : null;
}

// The product website: the cloud origin without its "cloud." host prefix.
export function productWebsite(origin) {
  return origin.replace('://cloud.', '://');
}
