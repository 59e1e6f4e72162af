// Builds the page into dist/: one script bundle, the HTML and the style sheet. The folder works
// from any static file server or straight from file://.
import { build } from 'esbuild';
import { copyFileSync, mkdirSync } from 'node:fs';

const here = new URL('.', import.meta.url).pathname;
const out = process.argv[2] ?? `${here}dist`;
mkdirSync(out, { recursive: true });
await build({
  entryPoints: [`${here}src/main.js`],
  bundle: true,
  minify: true,
  format: 'iife',
  target: 'es2020',
  outfile: `${out}/app.js`,
  logLevel: 'warning',
  // The renderer's bundle refers to Node's `global`.
  define: { global: 'globalThis' },
});
for (const file of ['index.html', 'style.css']) copyFileSync(`${here}src/${file}`, `${out}/${file}`);
console.log(`web page built in ${out}`);
