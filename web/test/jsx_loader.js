// Module hooks for the component tests: .jsx compiled as the build does, style sheets as nothing.
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { transformWithOxc } from 'vite';

const JSX = { runtime: 'automatic', importSource: 'preact' };

export async function load(url, context, nextLoad) {
  const path = url.split('?')[0];
  if (path.endsWith('.css')) return { format: 'module', source: '', shortCircuit: true };
  if (!path.endsWith('.jsx')) return nextLoad(url, context);
  const file = fileURLToPath(path);
  const { code } = await transformWithOxc(await readFile(file, 'utf8'), file, { jsx: JSX });
  return { format: 'module', source: code, shortCircuit: true };
}
