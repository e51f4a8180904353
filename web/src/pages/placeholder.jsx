// A page not built yet: it loads the shared runtime and modules and renders an empty root.
import { render } from 'preact';
import '../lib/look.js';
import '../lib/native.js';
import '../lib/icons.js';

export function mountPlaceholder(name) {
  render(<div class={`velq-${name}`} />, document.getElementById('app'));
}
