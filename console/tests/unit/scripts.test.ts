// The package scripts the README names run files that exist.
import { expect, it } from 'vitest';
import pkg from '../../package.json';

const scripts: Record<string, string> = pkg.scripts;
/** Every file under the folders the scripts run from, as "/tests/pages/x.mjs". */
const files = Object.keys(import.meta.glob(['/tests/**/*', '/bench/**/*'], { query: '?url' }));

const pathsOf = (script: string) =>
  script
    .split(/\s+/)
    .filter((word) => word.includes('/'))
    .map((word) => '/' + word.replace(/^\.\//, ''));
const exists = (path: string) => files.some((f) => f === path || (path.endsWith('/') && f.startsWith(path)));

it.each(['build', 'test', 'pages', 'bench', 'typecheck'])('"npm run %s" names only existing files', (name) => {
  expect(scripts[name]).toBeTruthy();
  for (const path of pathsOf(scripts[name])) expect(exists(path), path).toBe(true);
});

it('"npm run pages" runs the page tests', () => {
  const paths = pathsOf(scripts.pages);
  expect(paths.some((p) => exists(p) && (p.endsWith('/') ? exists(p + 'pages.test.mjs') : p.endsWith('.test.mjs')))).toBe(true);
});
