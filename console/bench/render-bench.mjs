// Rendering cost of the built console in headless Chromium with a 200-line session.
//
//   npm run build && node bench/render-bench.mjs [--samples N]
//
// A fake shell answers the page's polls. Every second poll the studio's state changes (a
// line's delivery state and the live draft, as during a session); the others repeat the
// last snapshot. For each reply the script measures the time from handing the reply to the
// page until its work is done and the layout is up to date (a macrotask queued with the
// reply runs after the page's promise callbacks and its render), and counts DOM mutations.
// The poll interval is shortened tenfold so the run takes seconds.

import { ORIGIN, startBrowser } from '../tests/pages/harness.mjs';
import { liveSession } from '../tests/pages/scenarios.mjs';

const samplesArg = process.argv.indexOf('--samples');
const SAMPLES = samplesArg > 0 ? Number(process.argv[samplesArg + 1]) : 300;

function benchShell(session) {
  const realSetInterval = window.setInterval.bind(window);
  window.setInterval = (fn, ms, ...rest) => realSetInterval(fn, Math.max(1, Math.round(ms / 10)), ...rest);
  const STATES = ['排队中', '翻译中', '合成语音中', '播出中', '已播出'];
  let snap = session;
  let poll = 0;
  let measuring = false;
  let mutations = 0;
  const results = { changed: [], unchanged: [], changedMutations: [], unchangedMutations: [] };
  window.__bench = {
    results,
    start() {
      measuring = true;
    },
    stop() {
      measuring = false;
    },
  };
  new MutationObserver((list) => {
    mutations += list.length;
  }).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
  const channel = new MessageChannel();
  let pending = null;
  channel.port1.onmessage = () => {
    void document.body.offsetHeight;
    const { t0, changed } = pending;
    const took = performance.now() - t0;
    // Mutation records are delivered as microtasks, before this macrotask.
    (changed ? results.changed : results.unchanged).push(took);
    (changed ? results.changedMutations : results.unchangedMutations).push(mutations);
    pending = null;
  };
  const answer = (cmd, args) => {
    if (cmd === 'account_configured') return false;
    if (cmd === 'voice_catalog') return [];
    if (cmd !== 'studio_command') return null;
    const action = args.command.action;
    if (action === 'native_voices' || action === 'list_apps' || action === 'language_options') return [];
    if (action !== 'snapshot') return { ...snap, accepted: true };
    poll++;
    const changed = measuring && poll % 2 === 0;
    if (changed) {
      const lines = snap.lines.slice();
      const i = lines.length - 1 - (poll % 7);
      lines[i] = { ...lines[i], state: STATES[poll % STATES.length] };
      snap = { ...snap, lines, draft: '我们下周可以安排样品 ' + poll };
    }
    return { reply: JSON.parse(JSON.stringify({ ...snap, accepted: true })), changed };
  };
  window.webkit = {
    messageHandlers: {
      corvantine: {
        postMessage(message) {
          const out = answer(message.cmd, message.args);
          if (!out || !('reply' in out)) return Promise.resolve(out);
          if (measuring && !pending) {
            mutations = 0;
            pending = { t0: performance.now(), changed: out.changed };
            channel.port2.postMessage(0);
          }
          return Promise.resolve(out.reply);
        },
      },
    },
  };
}

function stats(values) {
  const sorted = values.slice().sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { n: sorted.length, median: at(0.5), p99: at(0.99) };
}

const browser = await startBrowser();
try {
  for (const page of ['studio', 'history']) {
    const benchTab = await browser.context.newPage();
    await benchTab.addInitScript(benchShell, liveSession(200));
    await benchTab.goto(ORIGIN + '/index.html');
    await benchTab.getByRole('article', { name: '我' }).waitFor();
    if (page === 'history') {
      await benchTab.getByRole('button', { name: '会话记录' }).click();
      await benchTab.getByRole('list', { name: '会话记录' }).waitFor();
    }
    await benchTab.evaluate(() => window.__bench.start());
    await benchTab.waitForFunction((n) => window.__bench.results.changed.length + window.__bench.results.unchanged.length >= n, SAMPLES, { timeout: 120_000, polling: 100 });
    const r = await benchTab.evaluate(() => {
      window.__bench.stop();
      return window.__bench.results;
    });
    const c = stats(r.changed);
    const u = stats(r.unchanged);
    const quiet = r.unchangedMutations.filter((m) => m === 0).length;
    console.log(`${page} page, 200 lines:`);
    console.log(`  changed snapshot:   n=${c.n} median=${c.median.toFixed(2)} ms p99=${c.p99.toFixed(2)} ms`);
    console.log(`  unchanged snapshot: n=${u.n} median=${u.median.toFixed(2)} ms p99=${u.p99.toFixed(2)} ms`);
    console.log(`  unchanged polls without any DOM change: ${quiet}/${u.n} (${((100 * quiet) / Math.max(1, u.n)).toFixed(1)} %)`);
    await benchTab.close();
  }
} finally {
  await browser.close();
}
