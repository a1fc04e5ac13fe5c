// Page-test harness: Debian's Chromium through playwright-core, the built console served
// from memory under the program's content security policy, and a fake shell bridge that
// plays a scripted studio.

import { chromium } from 'playwright-core';
import { mkdtempSync, readFileSync, rmSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, resolve, normalize } from 'node:path';

export const DIST = resolve(process.env.CORVANTINE_CONSOLE_DIST || new URL('../../dist', import.meta.url).pathname);
export const ARTIFACTS = resolve(process.env.CORVANTINE_CONSOLE_ARTIFACTS || new URL('../../test-results', import.meta.url).pathname);
export const ORIGIN = 'http://console.test';

export const CSP =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; " +
  "font-src 'self'; connect-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2' };

const FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

/** Starts Chromium with a fresh profile; every request outside the served page is refused. */
export async function startBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'corvantine-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: FLAGS,
    viewport: { width: 1130, height: 740 },
    locale: 'zh-CN',
    timezoneId: 'Asia/Shanghai',
  });
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) return route.abort('blockedbyclient');
    const rel = normalize(decodeURIComponent(url.pathname)).replace(/^\/+/, '') || 'index.html';
    const file = join(DIST, rel);
    if (!file.startsWith(DIST)) return route.fulfill({ status: 403 });
    let body;
    try {
      body = readFileSync(file);
    } catch {
      return route.fulfill({ status: 404, body: 'not found' });
    }
    return route.fulfill({
      status: 200,
      body,
      headers: { 'content-type': TYPES[extname(file)] || 'application/octet-stream', 'content-security-policy': CSP },
    });
  });
  mkdirSync(ARTIFACTS, { recursive: true });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/**
 * The fake shell, run in the page before its own script. `scenario.window` is the window
 * label; `scenario.snapshot` the studio's state, changed by the actions below; every call
 * is recorded in window.__calls.
 */
function fakeShell(scenario) {
  const studio = { ...scenario.snapshot };
  window.__CORVANTINE_WINDOW__ = scenario.window;
  window.__calls = [];
  window.__studio = studio;
  const answer = (cmd, args) => {
    if (cmd === 'account_configured') return scenario.accountConfigured === true;
    if (cmd === 'voice_catalog') return [{ id: 'minimax:presenter_male', name: '男声主持' }];
    if (cmd === 'voice_consent') return { version: '2026-11-23', text: '我确认录音来自本人并同意用于克隆。' };
    if (cmd === 'open_captions') return null;
    if (cmd === 'account_command') return { state: 'signed_out' };
    if (cmd !== 'studio_command') throw new Error('未知命令：' + cmd);
    const action = args.command.action;
    switch (action) {
      case 'language_options':
        return [['zh', '中文'], ['en', '英语'], ['fr', '法语'], ['es', '西班牙语'], ['ja', '日语'], ['ca', '加泰罗尼亚语']].map(([code, name]) => ({ code, name }));
      case 'native_voices':
        return [{ id: 'system:en-us', name: 'English (America)' }];
      case 'list_apps':
        return [{ id: '4242', name: '会议软件' }];
      case 'listen':
        studio.listening = !studio.listening;
        break;
      case 'preferences':
        studio.preferences = args.command.preferences;
        break;
      case 'create_virtual_mic':
        studio.outputs = [{ id: 'corvantine_vmic', name: '枢澜虚拟麦克风' }];
        studio.outputId = 'corvantine_vmic';
        studio.notice = '已创建虚拟麦克风「枢澜虚拟麦克风」，请在会议软件中选择它作为麦克风。';
        break;
      case 'dismiss':
        studio.notice = '';
        break;
      default:
        break;
    }
    return { ...studio, accepted: true };
  };
  window.webkit = {
    messageHandlers: {
      corvantine: {
        postMessage(message) {
          window.__calls.push(message);
          return new Promise((resolve, reject) => {
            setTimeout(() => {
              try {
                resolve(JSON.parse(JSON.stringify(answer(message.cmd, message.args))));
              } catch (e) {
                reject(e);
              }
            }, 5);
          });
        },
      },
    },
  };
}

/** Opens the console in a new page with the given scenario; collects errors and CSP violations. */
export async function openConsole(browser, scenario, viewport) {
  const page = await browser.context.newPage();
  if (viewport) await page.setViewportSize(viewport);
  const problems = [];
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push('console: ' + m.text());
  });
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      console.error('CSP violation: ' + e.violatedDirective + ' ' + e.blockedURI);
    });
  });
  await page.addInitScript(fakeShell, scenario);
  await page.goto(ORIGIN + '/index.html');
  await page.evaluate(() => document.fonts.ready);
  return { page, problems };
}

/**
 * Pixel statistics of a PNG, decoded in a blank page: how many pixels carry ink (differ
 * from the top-left background pixel) and how many are strongly coloured.
 */
export async function pixelStats(browser, png) {
  const page = await browser.context.newPage();
  try {
    return await page.evaluate(async (b64) => {
      const img = new Image();
      img.src = 'data:image/png;base64,' + b64;
      await img.decode();
      const canvas = document.createElement('canvas');
      canvas.width = img.width;
      canvas.height = img.height;
      const ctx = canvas.getContext('2d');
      ctx.drawImage(img, 0, 0);
      const data = ctx.getImageData(0, 0, img.width, img.height).data;
      const [br, bg, bb] = [data[0], data[1], data[2]];
      let ink = 0;
      let coloured = 0;
      for (let i = 0; i < data.length; i += 4) {
        const [r, g, b] = [data[i], data[i + 1], data[i + 2]];
        if (Math.abs(r - br) + Math.abs(g - bg) + Math.abs(b - bb) > 60) ink++;
        if (Math.max(r, g, b) - Math.min(r, g, b) > 90) coloured++;
      }
      return { ink, coloured, pixels: data.length / 4 };
    }, png.toString('base64'));
  } finally {
    await page.close();
  }
}

export function screenshotPath(name) {
  return join(ARTIFACTS, name + '.png');
}
