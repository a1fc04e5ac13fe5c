import { act, cleanup, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { StudioClient } from '../../src/studio/client';
import { Captions } from '../../src/ui/Captions';
import { line, manualBridge, snapshot } from './fakes';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

it('shows the poll error until the first snapshot, then the cards or the waiting line', async () => {
  const bridge = manualBridge();
  render(<Captions client={new StudioClient(bridge.invoke)} />);
  const answer = async (i: number, reply: unknown) => {
    await act(async () => {
      if (reply instanceof Error) bridge.calls[i].reject(reply);
      else bridge.calls[i].resolve(reply);
      await vi.advanceTimersByTimeAsync(200);
    });
  };
  await answer(0, new Error('无法读取本机音频服务状态。'));
  expect(screen.getByRole('alert').textContent).toBe('无法读取本机音频服务状态。');
  expect(screen.queryByRole('status')).toBeNull();
  await answer(1, snapshot());
  expect(screen.getByRole('status').textContent).toBe('等待实时字幕…');
  await answer(2, new Error('断开'));
  expect(screen.getByRole('status').textContent).toBe('等待实时字幕…');
  await answer(3, snapshot({ lines: [line(1, { speaker: 'peer', sourceLanguage: 'en', targetLanguage: 'zh', source: 'hello', target: '你好' })] }));
  expect(screen.queryByRole('article', { name: '我' })).toBeNull();
  expect(screen.getByRole('article', { name: '对方' }).textContent).toContain('你好');
  expect(bridge.calls.every((c) => c.args.command.action === 'snapshot')).toBe(true);
});

it('announces each finished line once and never a draft', async () => {
  const bridge = manualBridge();
  render(<Captions client={new StudioClient(bridge.invoke)} />);
  const poll = async (reply: unknown) => {
    await act(async () => {
      bridge.calls.at(-1)!.resolve(reply);
      await vi.advanceTimersByTimeAsync(200);
    });
  };
  const log = () => Array.from(screen.getByRole('log').querySelectorAll('p')).map((p) => p.textContent);
  const old = line(1);
  await poll(snapshot({ lines: [old] }));
  expect(log()).toEqual([]);
  for (const draft of ['我们', '我们下周', '我们下周可以安排']) {
    await poll(snapshot({ lines: [old], draft }));
    expect(screen.getByText(draft).closest('[aria-live], [role="log"], [role="status"], [role="alert"]')).toBeNull();
  }
  const spoken = line(2, { source: '我们下周可以安排样品', target: '', state: '翻译中' });
  await poll(snapshot({ lines: [old, spoken] }));
  expect(log()).toEqual([]);
  await poll(snapshot({ lines: [old, { ...spoken, target: 'We can arrange samples next week.', state: '播出中' }] }));
  await poll(snapshot({ lines: [old, { ...spoken, target: 'We can arrange samples next week.', state: '已播出' }] }));
  const heard = line(3, { speaker: 'peer', source: 'ok', target: '', state: '已暂缓', reason: '无法翻译' });
  await poll(snapshot({ lines: [old, { ...spoken, target: 'We can arrange samples next week.', state: '已播出' }, heard] }));
  expect(log()).toEqual(['我：我们下周可以安排样品。译文：We can arrange samples next week.', '对方：ok。无法翻译']);
});
