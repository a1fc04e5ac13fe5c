// Records one input device the way a meeting program in the browser does: Debian's
// Chromium, driven through playwright-core, captures it with WebRTC getUserMedia.
//
//   node capture.mjs --label "枢澜虚拟麦克风输入" --out DIR [--max-seconds 90] [--loud 0.02] [--quiet-seconds 1]
//
// Chromium reaches the sound server through PULSE_SERVER. Once the capture runs it
// writes DIR/ready; it records until it has heard sound (above --loud) followed by
// --quiet-seconds of quiet, or until --max-seconds have passed, then writes DIR/captured.wav
// (16-bit mono PCM at the page's rate) and DIR/capture.json (what it saw) and exits 0.
// Failures go to standard error with exit status 1.
import { chromium } from 'playwright-core';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

function option(name, fallback) {
  const at = process.argv.indexOf('--' + name);
  if (at < 0 || at + 1 >= process.argv.length) {
    if (fallback === undefined) throw new Error('missing --' + name);
    return fallback;
  }
  return process.argv[at + 1];
}

function wav(pcm, rate) {
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + pcm.length, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);  // PCM
  header.writeUInt16LE(1, 22);  // mono
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(pcm.length, 40);
  return Buffer.concat([header, pcm]);
}

const label = option('label');
const out = option('out');
const maxSeconds = Number(option('max-seconds', '90'));
const loud = Number(option('loud', '0.02'));
const quietSeconds = Number(option('quiet-seconds', '1'));
const here = dirname(fileURLToPath(import.meta.url));
const profile = mkdtempSync(join(tmpdir(), 'corvantine-chromium-'));

let context;
try {
  context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync',
           '--use-fake-ui-for-media-stream'],
  });
  const page = context.pages()[0] ?? await context.newPage();
  await page.goto(pathToFileURL(join(here, 'capture.html')).href);
  await page.evaluate(([l, level]) => startCapture(l, level), [label, loud]);
  await page.waitForFunction(() => captureState().frames > 0, null, { timeout: 10000 });
  writeFileSync(join(out, 'ready'), '');

  const deadline = Date.now() + maxSeconds * 1000;
  let state;
  for (;;) {
    state = await page.evaluate(() => captureState());
    const heardAndQuiet = state.lastLoud >= 0 && state.frames - state.lastLoud > state.rate * quietSeconds;
    if (heardAndQuiet || Date.now() > deadline) break;
    await page.waitForTimeout(100);
  }
  const pcm = Buffer.from(await page.evaluate(() => capturedPcm()), 'base64');
  writeFileSync(join(out, 'captured.wav'), wav(pcm, state.rate));
  writeFileSync(join(out, 'capture.json'), JSON.stringify(state));
  await context.close();
  rmSync(profile, { recursive: true, force: true });
  process.exit(0);
} catch (error) {
  process.stderr.write(`capture failed: ${error?.stack ?? error}\n`);
  if (context) await context.close().catch(() => {});
  rmSync(profile, { recursive: true, force: true });
  process.exit(1);
}
