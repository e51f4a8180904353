// The account module as the pages use it, bound to the framework's bridge and the web platform.
import { invoke } from './bridge.js';
import { makeAccount, SIGNED_OUT } from './cloud.js';

export { SIGNED_OUT };

export const account = makeAccount({
  invoke,
  fetch: (...request) => fetch(...request),
  crypto: globalThis.crypto,
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
});

export const {
  cloudOrigin, readMetadata, signIn, accessToken, cloudLink, ziduvizRequest, openZiduvizSession,
} = account;
