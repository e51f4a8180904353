// The sign-in page: what the product does, and the buttons that start a sign-in.
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText } from '../../lib/errors.js';
import { formatShortcut } from '../../lib/native.js';
import { DemoFrame } from './DemoFrame.jsx';
import { githubMark, googleMark } from './marks.js';
import { productWebsite, validEmail } from './rules.js';

// How long a sign-in waits for the browser before the page offers its address to open by hand.
export const BROWSER_HELP_MS = 6000;

// The sign-in address to open by hand, with a copy and a new start: for a browser that never came.
function BrowserHelp({ address, onAgain }) {
  const [copied, setCopied] = useState(false);
  const field = useRef(null);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(address);
    } catch {
      field.current?.select();
      document.execCommand?.('copy');
    }
    setCopied(true);
  };
  return (
    <div class="hub-help">
      <p>Did no browser open? Copy this address into your browser, or try again.</p>
      <input ref={field} readOnly aria-label="Sign-in address" value={address} onFocus={(e) => e.currentTarget.select()} />
      <div class="hub-help-actions">
        <button type="button" onClick={copy}>{copied ? 'Copied' : 'Copy address'}</button>
        <button type="button" onClick={onAgain}>Try again</button>
      </div>
    </div>
  );
}

// deps: invoke, signIn(method, email, {signal, onBrowser}), cloudOrigin() → Promise<string>.
// The buttons stay usable while a sign-in waits for the browser: a tab closed or an address
// mistyped is mended by starting again, and the new sign-in replaces the waiting one, whose
// outcome is then no longer shown.
export function SignInView({ settings, deps }) {
  const [mode, setMode] = useState('in');
  const [emailShown, setEmailShown] = useState(false);
  const [email, setEmail] = useState('');
  // { text, error }: what the page tells the person, a failure or how it goes on.
  const [note, setNoteState] = useState(null);
  const setNote = (text, error = false) => setNoteState(text === null ? null : { text, error });
  const [origin, setOrigin] = useState('');
  // { method, address } once a sign-in has waited BROWSER_HELP_MS for its browser.
  const [help, setHelp] = useState(null);
  const field = useRef(null);
  const attempt = useRef(null);
  const helpTimer = useRef(null);

  useEffect(() => {
    deps.cloudOrigin().then(setOrigin, () => {});
  }, []);
  useEffect(() => {
    if (emailShown) field.current?.focus();
  }, [emailShown]);

  const endHelp = () => {
    clearTimeout(helpTimer.current);
    helpTimer.current = null;
    setHelp(null);
  };
  useEffect(() => () => {
    attempt.current?.abort();
    clearTimeout(helpTimer.current);
  }, []);

  const start = async (method, address) => {
    attempt.current?.abort();
    endHelp();
    const mine = new AbortController();
    attempt.current = mine;
    setNote(method === 'email' ? `We sent a link to ${address}. Open it to continue.` : 'Finish signing in in your browser.');
    const onBrowser = (url) => {
      if (attempt.current !== mine) return;
      helpTimer.current = setTimeout(() => {
        if (attempt.current === mine) setHelp({ method, url });
      }, BROWSER_HELP_MS);
    };
    try {
      await deps.signIn(method, address, { signal: mine.signal, onBrowser });
      if (attempt.current === mine) setNote(null);
    } catch (failure) {
      if (attempt.current === mine) setNote(errorText(failure), true);
    }
    if (attempt.current === mine) {
      attempt.current = null;
      endHelp();
    }
  };

  const onEmail = (event) => {
    event.preventDefault();
    if (!emailShown) {
      setEmailShown(true);
      return;
    }
    const address = validEmail(email);
    if (address === null) setNote('Enter a valid email address.', true);
    else start('email', address);
  };

  const privacy = `${productWebsite(origin)}/privacy/`;
  const onPrivacy = (event) => {
    event.preventDefault();
    deps.invoke('open_url', { url: privacy }).catch((failure) => setNote(errorText(failure), true));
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
        <p class={note?.error ? 'hub-note hub-note-error' : 'hub-note'} role="status">{note?.text}</p>
        {help && <BrowserHelp address={help.url} onAgain={() => start(help.method, '')} />}
        <p class="hub-legal">
          By continuing you agree to our <a href={privacy} onClick={onPrivacy}>privacy policy</a>.
        </p>
      </section>
    </main>
  );
}
