// Page tests of the built console in headless Chromium with a fake shell bridge.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { openConsole, pixelStats, screenshotPath, startBrowser } from './harness.mjs';
import { liveSession, snapshot } from './scenarios.mjs';

const SIZES = [
  { width: 1130, height: 740 },
  { width: 520, height: 210 },
];

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
});

describe('views at the window sizes', () => {
  for (const view of ['main', 'captions']) {
    for (const size of SIZES) {
      it(`${view} at ${size.width}×${size.height} renders the session without errors`, async () => {
        const { page, problems } = await openConsole(browser, { window: view, snapshot: liveSession() }, size);
        await page.getByRole('article', { name: '我' }).waitFor();
        await page.getByText('我们下周可以安排样品').waitFor();
        assert.equal(await page.getByRole('article', { name: '对方' }).count(), 1);
        if (view === 'main') {
          assert.equal(await page.title(), 'Corvantine · 枢澜主播控制台');
          await page.getByRole('button', { name: '停止翻译' }).waitFor();
        } else {
          assert.equal(await page.title(), 'Corvantine · 悬浮字幕');
          assert.equal(await page.getByRole('button').count(), 0, 'the captions view has no controls');
          const [source, target] = await page.evaluate(() =>
            ['.card.peer .source', '.card.peer .target'].map((s) => parseFloat(getComputedStyle(document.querySelector(s)).fontSize)),
          );
          assert.ok(target > source, `target ${target}px must be larger than source ${source}px`);
        }
        await page.screenshot({ path: screenshotPath(`${view}-${size.width}x${size.height}`) });
        assert.deepEqual(problems, []);
        await page.close();
      });
    }
  }
});

describe('rendering of Chinese and flags', () => {
  it('draws distinct Chinese glyphs and a coloured flag from the shipped font', async () => {
    const { page, problems } = await openConsole(browser, { window: 'main', snapshot: snapshot() });
    const heading = page.getByRole('heading', { name: '准备开始翻译' });
    await heading.waitFor();
    // Missing glyphs would all be drawn as the same box: two different characters must differ.
    await page.evaluate(() => {
      for (const [id, text] of [['glyph-a', '译'], ['glyph-b', '澜']]) {
        const span = document.createElement('span');
        span.id = id;
        span.textContent = text;
        span.style.cssText = 'position:fixed;top:10px;left:' + (id === 'glyph-a' ? 10 : 60) + 'px;font-size:32px;background:#11151c;color:#fff;';
        document.body.appendChild(span);
      }
    });
    const a = await page.locator('#glyph-a').screenshot();
    const b = await page.locator('#glyph-b').screenshot();
    const [sa, sb] = [await pixelStats(browser, a), await pixelStats(browser, b)];
    assert.ok(sa.ink > 20 && sb.ink > 20, 'Chinese glyphs carry ink');
    assert.notDeepEqual(a, b, 'different Chinese characters render differently');

    const flag = page.getByRole('button', { name: /^源语言/ }).locator('.flag');
    assert.equal(await flag.textContent(), '🇨🇳');
    const stats = await pixelStats(browser, await flag.screenshot());
    assert.ok(stats.coloured > stats.pixels * 0.2, `the flag is drawn in colour (${stats.coloured} of ${stats.pixels} pixels)`);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('workbench behaviour', () => {
  it('renders a 200-line session in the transcript and the history', async () => {
    const { page, problems } = await openConsole(browser, { window: 'main', snapshot: liveSession(200) });
    await page.getByRole('article', { name: '我' }).waitFor();
    assert.match(await page.getByRole('article', { name: '我' }).textContent(), /识别中/);
    await page.getByRole('button', { name: '会话记录' }).click();
    const rows = page.getByRole('list', { name: '会话记录' }).getByRole('listitem');
    await rows.first().waitFor();
    assert.equal(await rows.count(), 200);
    assert.match(await rows.first().textContent(), /^对方 · .*第 199 号订单/);
    await page.screenshot({ path: screenshotPath('history-200-lines') });
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('"开始翻译" reaches the studio and the reply changes the button', async () => {
    const { page, problems } = await openConsole(browser, { window: 'main', snapshot: snapshot() });
    await page.getByRole('button', { name: '开始翻译' }).click();
    await page.getByRole('button', { name: '停止翻译' }).waitFor();
    const actions = await page.evaluate(() => window.__calls.map((c) => c.args.command?.action ?? c.cmd));
    assert.ok(actions.includes('listen'));
    assert.equal(await page.getByRole('heading', { name: '正在听你说话' }).count(), 1);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('every control of the dock is reachable with Tab and focus is visible', async () => {
    const { page, problems } = await openConsole(browser, { window: 'main', snapshot: snapshot() });
    await page.getByRole('button', { name: '开始翻译' }).waitFor();
    const reached = new Set();
    for (let i = 0; i < 20; i++) {
      await page.keyboard.press('Tab');
      const info = await page.evaluate(() => {
        const el = document.activeElement;
        if (!el || el === document.body) return null;
        const style = getComputedStyle(el);
        return { name: el.getAttribute('aria-label') || el.textContent.trim(), outline: style.outlineStyle };
      });
      if (!info) continue;
      assert.notEqual(info.outline, 'none', `focus on ${info.name} is visible`);
      reached.add(info.name);
    }
    for (const name of ['返回实时翻译', '立即静音', '悬浮窗', '设置', '术语库', '播出音色', '对方听译', '麦克风', '开始翻译']) {
      assert.ok(reached.has(name), `${name} is reachable with Tab`);
    }
    assert.ok([...reached].some((n) => n.startsWith('源语言')));
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('opens the language picker above the dock within the size rules', async () => {
    const { page, problems } = await openConsole(browser, { window: 'main', snapshot: snapshot() }, { width: 520, height: 400 });
    await page.getByRole('button', { name: /^目标语言/ }).click();
    const dialog = page.getByRole('dialog', { name: '选择目标语言' });
    await dialog.getByRole('option').first().waitFor();
    const box = await dialog.boundingBox();
    const button = await page.getByRole('button', { name: /^目标语言/ }).boundingBox();
    assert.ok(box.width <= 310 && box.x >= 8 && box.x + box.width <= 520 - 8, JSON.stringify(box));
    assert.ok(box.height <= 330 && box.y + box.height <= button.y, JSON.stringify(box));
    await page.keyboard.type('fran');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await page.getByRole('button', { name: /^目标语言：法语/ }).waitFor();
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('the audio page offers a virtual microphone when none exists and shows the studio\'s notice', async () => {
    const { page, problems } = await openConsole(browser, { window: 'main', snapshot: snapshot({ outputs: [], outputId: '', muted: true }) });
    await page.getByRole('button', { name: '选择译音输出' }).click();
    const output = page.getByRole('combobox', { name: '译音输出' });
    await output.waitFor();
    assert.equal(await output.evaluate((s) => s.selectedOptions[0]?.textContent), '选择译音输出');
    await page.getByRole('button', { name: '创建虚拟麦克风' }).click();
    const notice = page.getByRole('status').filter({ hasText: '已创建虚拟麦克风' });
    await notice.waitFor();
    assert.equal(await output.evaluate((s) => s.selectedOptions[0]?.textContent), '会议 · 枢澜虚拟麦克风');
    assert.equal(await page.getByRole('button', { name: '创建虚拟麦克风' }).count(), 0);
    await page.screenshot({ path: screenshotPath('audio-virtual-mic') });
    await page.getByRole('button', { name: '关闭提示' }).click();
    await notice.waitFor({ state: 'detached' });
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('keyboard: a dock menu opens with Down, moves with the arrows, and focus comes back to its button after the save', async () => {
    const { page, problems } = await openConsole(browser, { window: 'main', snapshot: snapshot() });
    const button = page.getByRole('button', { name: '播出音色' });
    await button.focus();
    await page.keyboard.press('ArrowDown');
    const menu = page.getByRole('menu', { name: '播出音色' });
    await menu.waitFor();
    const focusedText = () => page.evaluate(() => document.activeElement.textContent);
    assert.equal(await focusedText(), '引擎默认音色');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focusedText(), 'English (America)');
    await page.keyboard.press('Enter');
    await menu.waitFor({ state: 'detached' });
    await page.waitForFunction(() => window.__studio.preferences.voiceId === 'system:en-us');
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === '播出音色' && !document.activeElement.disabled);
    // The talk-mode radios: Right chooses the next mode and focus stays on it.
    await page.getByRole('radio', { name: '持续翻译' }).focus();
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => window.__studio.preferences.talkMode === 'hold');
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-checked') === 'true' && document.activeElement.textContent.startsWith('按住说话'));
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('a menu with a long device name stays inside a narrow window', async () => {
    const long = '非常长的设备名称'.repeat(12) + 'USB_Audio_Device_With_A_Very_Long_Identifier_0123456789';
    const { page, problems } = await openConsole(
      browser,
      { window: 'main', snapshot: snapshot({ inputs: [{ id: 'a', name: long }, { id: 'b', name: '内置麦克风' }], inputId: 'b' }) },
      { width: 520, height: 400 },
    );
    await page.getByRole('button', { name: '麦克风' }).click();
    const menu = page.getByRole('menu', { name: '麦克风' });
    await menu.waitFor();
    const box = await menu.boundingBox();
    assert.ok(box.x >= 0 && box.x + box.width <= 520, `menu inside the window: ${JSON.stringify(box)}`);
    assert.ok(box.y >= 0, `menu below the window's top: ${JSON.stringify(box)}`);
    const item = await page.getByRole('menuitemradio', { name: long }).evaluate((el) => ({ scroll: el.scrollWidth, client: el.clientWidth }));
    assert.ok(item.scroll <= item.client, `the long name wraps inside its item: ${JSON.stringify(item)}`);
    await page.screenshot({ path: screenshotPath('menu-long-name-520') });
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('a draft with a long unbroken token wraps inside its card', async () => {
    const token = 'https://example.com/' + 'a'.repeat(400);
    const { page, problems } = await openConsole(browser, { window: 'main', snapshot: snapshot({ listening: true, draft: token, peerDraft: 'x'.repeat(300) }) }, { width: 520, height: 400 });
    await page.getByRole('article', { name: '我' }).waitFor();
    const overflow = await page.evaluate(() =>
      [...document.querySelectorAll('.page, .card, .draft')].map((el) => ({
        cls: el.className,
        scroll: el.scrollWidth,
        client: el.clientWidth,
        right: el.getBoundingClientRect().right,
      })),
    );
    for (const o of overflow) {
      assert.ok(o.scroll <= o.client && o.right <= 520, `no horizontal overflow: ${JSON.stringify(o)}`);
    }
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('the captions window keeps the newest text in view while a draft wraps onto more lines', async () => {
    const { page, problems } = await openConsole(browser, { window: 'captions', snapshot: liveSession() }, { width: 520, height: 210 });
    await page.getByRole('article', { name: '我' }).waitFor();
    const words = '我们下周可以安排样品，并且确认起订量和交货期，';
    for (let n = 2; n <= 8; n += 2) {
      const draft = words.repeat(n) + '第' + n + '段';
      await page.evaluate((d) => (window.__studio.draft = d), draft);
      await page.getByText('第' + n + '段').waitFor();
      const view = await page.evaluate(() => {
        const el = document.querySelector('.captions');
        return { top: el.scrollTop, client: el.clientHeight, height: el.scrollHeight };
      });
      assert.ok(view.height > view.client, `the cards do not fit: ${JSON.stringify(view)}`);
      assert.ok(view.top + view.client >= view.height - 2, `scrolled to the end: ${JSON.stringify(view)}`);
    }
    await page.screenshot({ path: screenshotPath('captions-follow-end') });
    assert.deepEqual(problems, []);
    await page.close();
  });
});
