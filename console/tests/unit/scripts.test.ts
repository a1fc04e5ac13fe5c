// @vitest-environment node
// The package scripts the README names run files that exist.
import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { expect, it } from 'vitest';

const root = resolve(__dirname, '../..');
const scripts: Record<string, string> = JSON.parse(readFileSync(resolve(root, 'package.json'), 'utf8')).scripts;

it.each(['build', 'test', 'pages', 'bench', 'typecheck'])('"npm run %s" names only existing files', (name) => {
  expect(scripts[name]).toBeTruthy();
  const paths = scripts[name].split(/\s+/).filter((word) => word.includes('/'));
  for (const path of paths) expect(existsSync(resolve(root, path)), path).toBe(true);
});

it('"npm run pages" runs the page tests', () => {
  const paths = scripts.pages.split(/\s+/).filter((word) => word.includes('/'));
  expect(paths.some((p) => existsSync(resolve(root, p, 'pages.test.mjs')) || p.endsWith('pages.test.mjs'))).toBe(true);
});
