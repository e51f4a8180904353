// The bar page: the slim pill on the screen edge, and the computer link for the page's whole life.
import { render } from 'preact';
import '../../lib/look.js';
import { invoke } from '../../lib/bridge.js';
import { account } from '../../lib/account.js';
import { makeComputerLink } from '../../lib/link.js';

makeComputerLink({
  invoke,
  account,
  WebSocket: window.WebSocket,
  timers: {
    setTimeout: (fn, ms) => window.setTimeout(fn, ms),
    clearTimeout: (id) => window.clearTimeout(id),
    setInterval: (fn, ms) => window.setInterval(fn, ms),
    clearInterval: (id) => window.clearInterval(id),
  },
  now: Date.now,
  platform: navigator.platform,
  sleep: (ms) => new Promise((resolve) => window.setTimeout(resolve, ms)),
}).start();

function Bar() {
  return (
    <div class="velq-bar">
      <div class="velq-hit">
        <div class="velq-pill" />
      </div>
    </div>
  );
}

render(<Bar />, document.getElementById('app'));
