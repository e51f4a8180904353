// The sign-in page: what the product does, and the buttons that start a sign-in.
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText } from '../../lib/errors.js';
import { formatShortcut } from '../../lib/native.js';
import { DemoFrame } from './DemoFrame.jsx';
import { githubMark, googleMark } from './marks.js';
import { productWebsite, validEmail } from './rules.js';

// deps: invoke, signIn(method, email, {signal}), cloudOrigin() → Promise<string>.
// The buttons stay usable while a sign-in waits for the browser: a tab closed or an address
// mistyped is mended by starting again, and the new sign-in replaces the waiting one, whose
// outcome is then no longer shown.
export function SignInView({ settings, deps }) {
  const [mode, setMode] = useState('in');
  const [emailShown, setEmailShown] = useState(false);
  const [email, setEmail] = useState('');
  const [note, setNote] = useState(null);
  const [origin, setOrigin] = useState('');
  const field = useRef(null);
  const attempt = useRef(null);

  useEffect(() => {
    deps.cloudOrigin().then(setOrigin, () => {});
  }, []);
  useEffect(() => {
    if (emailShown) field.current?.focus();
  }, [emailShown]);

  useEffect(() => () => attempt.current?.abort(), []);

  const start = async (method, address) => {
    attempt.current?.abort();
    const mine = new AbortController();
    attempt.current = mine;
    setNote(method === 'email' ? `We sent a link to ${address}. Open it to continue.` : 'Finish signing in in your browser.');
    try {
      await deps.signIn(method, address, { signal: mine.signal });
      if (attempt.current === mine) setNote(null);
    } catch (failure) {
      if (attempt.current === mine) setNote(errorText(failure));
    }
    if (attempt.current === mine) attempt.current = null;
  };

  const onEmail = (event) => {
    event.preventDefault();
    if (!emailShown) {
      setEmailShown(true);
      return;
    }
    const address = validEmail(email);
    if (address === null) setNote('Enter a valid email address.');
    else start('email', address);
  };

  const privacy = `${productWebsite(origin)}/privacy/`;
  const onPrivacy = (event) => {
    event.preventDefault();
    deps.invoke('open_url', { url: privacy }).catch((failure) => setNote(errorText(failure)));
  };

  const word = mode === 'up' ? 'Sign up' : 'Sign in';
  return (
    <main class="hub-signin">
      <section class="hub-panel">
        <h1>Your teammates on this PC</h1>
        <p>They work in the folder you pick. Hold {formatShortcut(settings.shortcut)} to dictate in any app.</p>
        {origin && <DemoFrame src={`${origin}/demo/agents`} />}
      </section>
      <section class="hub-form">
        <div class="hub-brand">
          <img src="/mark.png" width="96" height="54" alt="" />
          <span>Velquor</span>
        </div>
        <p class="hub-tag">Sign in to use Velquor Ziduviz.</p>
        <div class="hub-switch" role="group" aria-label="Account">
          <button type="button" aria-pressed={mode === 'in'} onClick={() => setMode('in')}>Sign in</button>
          <button type="button" aria-pressed={mode === 'up'} onClick={() => setMode('up')}>Sign up</button>
        </div>
        {!emailShown && (
          <div class="hub-methods">
            <button type="button" class="hub-button" onClick={() => start('google', '')}>
              {googleMark()}<span>{word} with Google</span>
            </button>
            <button type="button" class="hub-button" onClick={() => start('github', '')}>
              {githubMark()}<span>{word} with GitHub</span>
            </button>
            <div class="hub-divider"><span>or</span></div>
          </div>
        )}
        <form class="hub-email" onSubmit={onEmail} noValidate>
          {emailShown && (
            <input
              ref={field}
              type="email"
              name="Email"
              aria-label="Email"
              inputMode="email"
              autoComplete="email"
              spellCheck={false}
              autoCapitalize="off"
              placeholder="you@company.com"
              value={email}
              onInput={(event) => setEmail(event.currentTarget.value)}
            />
          )}
          <button type="submit" class="hub-button">Continue with email</button>
        </form>
        {emailShown && (
          <button type="button" class="hub-back" onClick={() => setEmailShown(false)}>Other ways to continue</button>
        )}
        <p class="hub-note" role="status">{note}</p>
        <p class="hub-legal">
          By continuing you agree to our <a href={privacy} onClick={onPrivacy}>privacy policy</a>.
        </p>
      </section>
    </main>
  );
}
