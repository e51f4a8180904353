// Builds the eight pages into dist/, which the application embeds and serves at velq://app/.
import { resolve } from 'node:path';
import { defineConfig } from 'vite';
import tailwindcss from '@tailwindcss/vite';

const here = import.meta.dirname;

// Page scripts take the window's name; shared modules get chunks of their own.
const PAGES = {
  hub: 'index.html',
  bar: 'bar.html',
  buddy: 'buddy.html',
  tasks: 'tasks.html',
  focus: 'focus.html',
  pill: 'pill.html',
  cover: 'cover.html',
  outline: 'outline.html',
};

const JSX = { runtime: 'automatic', importSource: 'preact' };

const SHARED = [
  ['look', /node_modules[\\/]preact[\\/]|[\\/]src[\\/]lib[\\/](bridge|look)\.js$/],
  ['account', /\/src\/lib\/(account|cloud|errors|session|cutter|wav|stitch)\.js$/],
  ['ear', /\/src\/lib\/ear(_bytes)?\.js$/],
  ['native', /\/src\/lib\/native\.js$/],
  ['icons', /\/src\/lib\/icons\.js$/],
  ['focus_state', /\/src\/lib\/(focus_state|focus_hooks|planner)\.js$/],
];

export default defineConfig({
  base: '/',
  plugins: [tailwindcss()],
  oxc: { jsx: JSX },
  // The development server's dependency scan reads JSX with its own options.
  optimizeDeps: { rolldownOptions: { transform: { jsx: JSX } } },
  server: { port: 5320, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    modulePreload: { polyfill: true },
    rollupOptions: {
      input: Object.fromEntries(Object.entries(PAGES).map(([name, file]) => [name, resolve(here, file)])),
      output: {
        entryFileNames: 'assets/[name]-[hash:8].js',
        chunkFileNames: 'assets/[name]-[hash:8].js',
        assetFileNames: 'assets/[name]-[hash:8][extname]',
        codeSplitting: {
          groups: SHARED.map(([name, test], i) => ({ name, test, priority: SHARED.length - i })),
        },
      },
    },
  },
});
