// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { StudioClient } from '../../src/studio/client';
import { flush, line, manualBridge, prefs, snapshot } from './fakes';

describe('StudioClient adoption of replies', () => {
  it('ignores an older snapshot reply that arrives after the reply to a later "listen"', async () => {
    const bridge = manualBridge();
    const client = new StudioClient(bridge.invoke);
    const poll = client.send({ action: 'snapshot' });
    const listen = client.send({ action: 'listen' });
    bridge.calls[1].resolve(snapshot({ listening: true }));
    await listen;
    bridge.calls[0].resolve(snapshot({ listening: false }));
    await poll;
    expect(client.state.snapshot?.listening).toBe(true);
  });

  it('takes preferences from an older "preferences" reply but not from an older snapshot', async () => {
    const bridge = manualBridge();
    const client = new StudioClient(bridge.invoke);
    const save = client.send({ action: 'preferences', preferences: prefs({ targetLanguage: 'fr' }) });
    const poll = client.send({ action: 'snapshot' });
    bridge.calls[1].resolve(snapshot({ preferences: prefs({ targetLanguage: 'de' }) }));
    await poll;
    bridge.calls[0].resolve(snapshot({ preferences: prefs({ targetLanguage: 'fr' }) }));
    expect(await save).toBe(true);
    expect(client.state.preferences.targetLanguage).toBe('fr');
    expect(client.state.snapshot?.preferences?.targetLanguage).toBe('de');
  });

  // Which failures reach the command-error line, and what clears it.
  it.each([
    { name: 'failed poll before the first reply is shown', steps: [['snapshot', 'fail']], error: '桌面服务不可用' },
    { name: 'failed poll after the first reply is not shown', steps: [['snapshot', 'ok'], ['snapshot', 'fail']], error: '' },
    { name: 'failed action is shown', steps: [['snapshot', 'ok'], ['listen', 'fail']], error: '桌面服务不可用' },
    { name: 'a later poll keeps the action error', steps: [['snapshot', 'ok'], ['listen', 'fail'], ['snapshot', 'ok']], error: '桌面服务不可用' },
    { name: 'the first reply clears an earlier error', steps: [['listen', 'fail'], ['snapshot', 'ok']], error: '' },
    { name: 'a later successful action clears it', steps: [['snapshot', 'ok'], ['listen', 'fail'], ['mute', 'ok']], error: '' },
  ])('$name', async ({ steps, error }) => {
    const bridge = manualBridge();
    const client = new StudioClient(bridge.invoke);
    for (const [action, outcome] of steps) {
      const sent = client.send({ action });
      const call = bridge.calls[bridge.calls.length - 1];
      if (outcome === 'ok') call.resolve(snapshot());
      else call.reject(new Error('桌面服务不可用'));
      await sent;
    }
    expect(client.state.commandError).toBe(error);
  });

  it('answers with the reply\'s accepted, and false for a failure', async () => {
    const bridge = manualBridge();
    const client = new StudioClient(bridge.invoke);
    const refused = client.send({ action: 'listen' });
    bridge.calls[0].resolve(snapshot({ accepted: false }));
    const failed = client.send({ action: 'listen' });
    bridge.calls[1].reject('无法读取本机音频服务状态。');
    expect([await refused, await failed]).toEqual([false, false]);
    expect(client.state.commandError).toBe('无法读取本机音频服务状态。');
  });

  it('does not notify for a poll that changes nothing, and keeps unchanged lines', async () => {
    const bridge = manualBridge();
    const client = new StudioClient(bridge.invoke);
    const listener = vi.fn();
    client.subscribe(listener);
    const lines = [line(1), line(2)];
    const first = client.send({ action: 'snapshot' });
    bridge.calls[0].resolve(snapshot({ lines, level: 0.1 }));
    await first;
    const before = client.state;
    // Same content, new objects; the input level is not shown and does not count.
    const same = client.send({ action: 'snapshot' });
    bridge.calls[1].resolve(JSON.parse(JSON.stringify(snapshot({ lines, level: 0.7 }))));
    await same;
    expect(listener).toHaveBeenCalledTimes(1);
    expect(client.state).toBe(before);
    const changed = client.send({ action: 'snapshot' });
    bridge.calls[2].resolve(snapshot({ lines: [line(1), line(2, { state: '播出中' })] }));
    await changed;
    expect(listener).toHaveBeenCalledTimes(2);
    expect(client.state.snapshot!.lines[0]).toBe(before.snapshot!.lines[0]);
    expect(client.state.snapshot!.lines[1]).not.toBe(before.snapshot!.lines[1]);
  });
});

describe('StudioClient polling', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('polls at once, then every 200 ms only while nothing is in flight', async () => {
    const bridge = manualBridge();
    const client = new StudioClient(bridge.invoke);
    client.start();
    expect(bridge.actions()).toEqual(['snapshot']);
    await vi.advanceTimersByTimeAsync(600);
    expect(bridge.actions()).toEqual(['snapshot']);
    bridge.calls[0].resolve(snapshot());
    await vi.advanceTimersByTimeAsync(200);
    expect(bridge.actions()).toEqual(['snapshot', 'snapshot']);
    void client.send({ action: 'listen' });
    bridge.calls[1].resolve(snapshot());
    await vi.advanceTimersByTimeAsync(400);
    expect(bridge.actions()).toEqual(['snapshot', 'snapshot', 'listen']);
    bridge.calls[2].resolve(snapshot());
    await vi.advanceTimersByTimeAsync(200);
    expect(bridge.actions()).toEqual(['snapshot', 'snapshot', 'listen', 'snapshot']);
    client.stop();
    bridge.calls[3].resolve(snapshot());
    await vi.advanceTimersByTimeAsync(1000);
    expect(bridge.calls).toHaveLength(4);
  });

  it('names the adopted poll snapshot, keeps it on "unchanged", and asks afresh after another reply', async () => {
    const bridge = manualBridge();
    const client = new StudioClient(bridge.invoke);
    const listener = vi.fn();
    client.subscribe(listener);
    client.start();
    const lastPoll = () => bridge.calls.filter((c) => c.args.command.action === 'snapshot').at(-1)!;
    const tick = async (reply: unknown) => {
      lastPoll().resolve(reply);
      await vi.advanceTimersByTimeAsync(200);
    };
    await tick({ ...snapshot({ lines: [line(1)] }), snapshotTag: '7' });
    const held = client.state.snapshot;
    await tick({ unchanged: true, snapshotTag: '7' });
    expect(client.state.snapshot).toBe(held);
    expect(listener).toHaveBeenCalledTimes(1);
    // A command's reply, adopted while a poll is out, is untagged: the poll's "unchanged"
    // keeps it, and the next poll names no snapshot.
    const poll = lastPoll();
    const listen = client.send({ action: 'listen' });
    bridge.calls[bridge.calls.length - 1].resolve(snapshot({ listening: true, lines: [line(1)] }));
    await listen;
    await tick({ unchanged: true, snapshotTag: '7' });
    expect(poll.args.since).toBe('7');
    await tick({ ...snapshot({ listening: true, lines: [line(1)] }), snapshotTag: '8' });
    await tick({ unchanged: true, snapshotTag: '8' });
    client.stop();
    const polls = bridge.calls.filter((c) => c.args.command.action === 'snapshot').map((c) => c.args.since);
    expect(polls).toEqual(['', '7', '7', '', '8', '8']);
    // Only a poll that names a snapshot lets the shell hold it; actions never do.
    const waits = bridge.calls.map((c) => [c.args.command.action, c.args.wait]);
    expect(waits).toEqual([
      ['snapshot', undefined],
      ['snapshot', true],
      ['snapshot', true],
      ['listen', undefined],
      ['snapshot', undefined],
      ['snapshot', true],
      ['snapshot', true],
    ]);
    expect(client.state.snapshot?.listening).toBe(true);
  });

  it('gives up on a hung poll after 3 s: marks the console stale, polls again, and is live at the next answer', async () => {
    const bridge = manualBridge();
    const client = new StudioClient(bridge.invoke);
    client.start();
    bridge.calls[0].resolve(snapshot());
    await vi.advanceTimersByTimeAsync(200);
    expect(bridge.calls).toHaveLength(2);
    // The second poll hangs: nothing else is sent, and the console still counts as live.
    await vi.advanceTimersByTimeAsync(2800);
    expect(bridge.calls).toHaveLength(2);
    expect(client.state.stale).toBe(false);
    await vi.advanceTimersByTimeAsync(200);
    expect(client.state.stale).toBe(true);
    expect(bridge.calls).toHaveLength(3);
    // While the shell stays silent, one more poll per 3 s, never one per tick.
    await vi.advanceTimersByTimeAsync(2800);
    expect(bridge.calls).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(200);
    expect(bridge.calls).toHaveLength(4);
    bridge.calls[3].resolve(snapshot({ listening: true }));
    await vi.advanceTimersByTimeAsync(0);
    expect(client.state.stale).toBe(false);
    expect(client.state.snapshot?.listening).toBe(true);
    // A late answer to a given-up poll never replaces the newer snapshot.
    bridge.calls[1].resolve(snapshot({ listening: false }));
    await vi.advanceTimersByTimeAsync(0);
    expect(client.state.snapshot?.listening).toBe(true);
    client.stop();
  });

  it('is not stale while polls are answered, even with a slow action outstanding', async () => {
    const bridge = manualBridge();
    const client = new StudioClient(bridge.invoke);
    client.start();
    bridge.calls[0].resolve(snapshot());
    await vi.advanceTimersByTimeAsync(0);
    void client.send({ action: 'prepare' });
    const seen = new Set<boolean>();
    client.subscribe((s) => seen.add(s.stale));
    for (let t = 0; t < 5000; t += 200) {
      await vi.advanceTimersByTimeAsync(200);
      const last = bridge.calls.at(-1)!;
      if (last.args.command.action === 'snapshot') last.resolve(snapshot());
    }
    expect(seen.has(true)).toBe(false);
    expect(bridge.actions().filter((a) => a === 'snapshot').length).toBeGreaterThan(5);
    client.stop();
  });

  it('pauses while the page is hidden and polls at once when it shows again', async () => {
    const bridge = manualBridge();
    let hidden = true;
    let changed = () => {};
    const visibility = {
      hidden: () => hidden,
      subscribe: (fn: () => void) => ((changed = fn), () => (changed = () => {})),
    };
    const timers = { setTimeout, clearTimeout, now: () => Date.now() };
    const client = new StudioClient(bridge.invoke, timers, visibility);
    // A window opened minimised asks nothing until it is seen.
    client.start();
    await vi.advanceTimersByTimeAsync(1000);
    expect(bridge.calls).toHaveLength(0);
    hidden = false;
    changed();
    expect(bridge.actions()).toEqual(['snapshot']);
    bridge.calls[0].resolve(snapshot());
    await vi.advanceTimersByTimeAsync(200);
    expect(bridge.calls).toHaveLength(2);
    // Hidden with a poll out: its answer is taken, and nothing more is asked.
    hidden = true;
    changed();
    bridge.calls[1].resolve(snapshot({ listening: true }));
    await vi.advanceTimersByTimeAsync(5000);
    expect(bridge.calls).toHaveLength(2);
    expect(client.state.snapshot?.listening).toBe(true);
    expect(client.state.stale).toBe(false);
    hidden = false;
    changed();
    changed();
    expect(bridge.calls).toHaveLength(3);
    client.stop();
    hidden = true;
    changed();
    hidden = false;
    changed();
    bridge.calls[2].resolve(snapshot());
    await vi.advanceTimersByTimeAsync(1000);
    expect(bridge.calls).toHaveLength(3);
  });

  it('sleeps while the shell holds a poll: no timer runs until the answer or the time to give up', async () => {
    const bridge = manualBridge();
    let fired = 0;
    const timers = {
      setTimeout: (fn: () => void, ms: number) => setTimeout(() => (fired++, fn()), ms),
      clearTimeout,
      now: () => Date.now(),
    };
    const client = new StudioClient(bridge.invoke, timers);
    client.start();
    bridge.calls[0].resolve(snapshot());
    await vi.advanceTimersByTimeAsync(200);
    expect(bridge.calls).toHaveLength(2);
    fired = 0;
    // Held for 2.5 s (the shell answers when something changes): the page never wakes.
    await vi.advanceTimersByTimeAsync(2500);
    expect(fired).toBe(0);
    bridge.calls[1].resolve(snapshot({ listening: true }));
    await vi.advanceTimersByTimeAsync(200);
    expect(fired).toBe(1);
    expect(bridge.calls).toHaveLength(3);
    expect(client.state.stale).toBe(false);
    client.stop();
  });

  it('keeps polling after failures', async () => {
    const bridge = manualBridge();
    const client = new StudioClient(bridge.invoke);
    client.start();
    for (let i = 0; i < 3; i++) {
      bridge.calls[i].reject(new Error('断开'));
      await vi.advanceTimersByTimeAsync(200);
    }
    expect(bridge.actions()).toEqual(['snapshot', 'snapshot', 'snapshot', 'snapshot']);
    client.stop();
  });
});

describe('StudioClient preference queue', () => {
  it('runs saves one after another, evaluating a function at its turn', async () => {
    const bridge = manualBridge();
    const client = new StudioClient(bridge.invoke);
    const seen: string[] = [];
    const first = client.savePreferences(prefs({ targetLanguage: 'fr' }));
    const second = client.savePreferences((cur) => {
      seen.push(cur.targetLanguage);
      return { ...cur, voiceId: 'minimax:presenter_male' };
    });
    await flush();
    expect(bridge.calls).toHaveLength(1);
    expect(client.state.saving).toBe(true);
    bridge.calls[0].resolve(snapshot({ preferences: prefs({ targetLanguage: 'fr' }) }));
    await first;
    await flush();
    expect(seen).toEqual(['fr']);
    expect(bridge.calls[1].args.command.preferences).toEqual(prefs({ targetLanguage: 'fr', voiceId: 'minimax:presenter_male' }));
    bridge.calls[1].resolve(snapshot());
    expect(await second).toBe(true);
    expect(client.state.saving).toBe(false);
  });

  it('a function result of nothing cancels the save; a failed save does not block later ones', async () => {
    const bridge = manualBridge();
    const client = new StudioClient(bridge.invoke);
    const failing = client.savePreferences(prefs({ talkMode: 'hold' }));
    const cancelled = client.savePreferences(() => null);
    const later = client.savePreferences(prefs({ targetLanguage: 'ja' }));
    await flush();
    bridge.calls[0].reject(new Error('保存失败'));
    expect(await failing).toBe(false);
    expect(await cancelled).toBe(false);
    await flush();
    expect(bridge.calls).toHaveLength(2);
    expect(bridge.calls[1].args.command.preferences.targetLanguage).toBe('ja');
    bridge.calls[1].resolve(snapshot());
    expect(await later).toBe(true);
  });
});
