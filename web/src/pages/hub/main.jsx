// The hub's local page: the sign-in page while signed out, then the cloud's desktop session.
import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import '../../lib/look.js';
import './hub.css';
import { invoke, listen, currentWindow } from '../../lib/bridge.js';
import { cloudOrigin, openZiduvizSession, signIn } from '../../lib/account.js';
import { PAGE_DEFAULTS } from '../../lib/native.js';
import { startOpeningLoop } from './opening.js';
import { SignInView } from './SignInView.jsx';
import { TitleBar } from './TitleBar.jsx';

const deps = { invoke, signIn, cloudOrigin };

function Hub() {
  // undefined until `signed_in` answers; then true or false.
  const [signedIn, setSignedIn] = useState(undefined);
  const [settings, setSettings] = useState(PAGE_DEFAULTS);
  const [note, setNote] = useState(null);
  // Whether the tray icon is on screen; where it is not, the title bar offers its Quit.
  const [trayShown, setTrayShown] = useState(true);

  useEffect(() => {
    invoke('signed_in').then((value) => setSignedIn(value === true), () => setSignedIn(false));
    invoke('settings').then(setSettings, () => {});
    invoke('tray_shown').then((value) => setTrayShown(value !== false), () => {});
    const stops = [
      listen('account', (event) => setSignedIn(event.payload === true)),
      listen('tray', (event) => setTrayShown(event.payload !== false)),
      // A save of the settings (also the first start's, once it is done) comes as this event.
      listen('settings', (event) => setSettings(event.payload)),
    ];
    return () => stops.forEach((stop) => stop.then((unlisten) => unlisten()));
  }, []);

  useEffect(() => {
    if (signedIn !== true) return undefined;
    return startOpeningLoop({
      open: () => openZiduvizSession(window.location),
      storage: window.sessionStorage,
      now: Date.now,
      setTimeout: (fn, ms) => window.setTimeout(fn, ms),
      clearTimeout: (id) => window.clearTimeout(id),
      onNote: setNote,
    });
  }, [signedIn]);

  const framed = !navigator.userAgent.includes('Mac');
  return (
    <div class="hub-root">
      {framed && <TitleBar win={currentWindow} onQuit={trayShown ? null : () => invoke('tray_menu', { id: 'quit' }).catch(() => {})} />}
      {typeof settings?.unsaved === 'string' && <p class="hub-unsaved" role="alert">{settings.unsaved}</p>}
      {typeof settings?.desktop_note === 'string' && <p class="hub-unsaved hub-desktop-note" role="status">{settings.desktop_note}</p>}
      {signedIn === false
        ? <SignInView settings={settings} deps={deps} />
        : <main class="hub-empty"><p class="hub-note" role="status">{note}</p></main>}
    </div>
  );
}

render(<Hub />, document.getElementById('app'));
