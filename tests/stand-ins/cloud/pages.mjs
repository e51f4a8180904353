// The cloud web application's pages as the stand-in serves them (path → HTML).

// The desktop session page. Its script reports to the stand-in which commands the application's
// bridge lets this remote page call, so tests can see the grants from the cloud's side.
const DESKTOP = `<!doctype html>
<meta charset="utf-8">
<title>Velquor desktop</title>
<body style="font-family:sans-serif;margin:48px">
<h1>Your teammates</h1>
<p id="state">Connecting…</p>
<script>
(async () => {
  const report = (body) => fetch('/report', {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body),
  });
  const bridge = window.__VELQ__;
  const tries = {};
  if (bridge) {
    for (const [command, args] of [['settings', {}], ['pc_call', { command: 'run', args: { command: 'echo hi' } }], ['account', {}], ['tray_shown', {}], ['tray_menu', { id: 'quit' }]]) {
      try {
        await bridge.invoke(command, args);
        tries[command] = { ok: true };
      } catch (error) {
        tries[command] = { ok: false, error: String(error) };
      }
    }
  }
  document.getElementById('state').textContent = 'Signed in.';
  await report({ page: 'desktop', href: location.href, bridge: Boolean(bridge), tries });
})();
</script>`;

const DEMO = `<!doctype html>
<meta charset="utf-8">
<title>Create an agent</title>
<body style="font-family:sans-serif;margin:0;display:grid;place-items:center;height:800px;background:#fff">
<h1>Create an agent</h1>`;

const SIGN_IN = `<!doctype html><meta charset="utf-8"><title>Sign in</title><p>Sign in to Velquor.</p>`;

export const cloudPages = {
  '/desktop': DESKTOP,
  '/demo/agents': DEMO,
  '/login': SIGN_IN,
  '/signup': SIGN_IN,
};
