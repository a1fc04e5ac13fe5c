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
  expect(screen.getByRole('status').textContent).toBe('无法读取本机音频服务状态。');
  await answer(1, snapshot());
  expect(screen.getByRole('status').textContent).toBe('等待实时字幕…');
  await answer(2, new Error('断开'));
  expect(screen.getByRole('status').textContent).toBe('等待实时字幕…');
  await answer(3, snapshot({ lines: [line(1, { speaker: 'peer', sourceLanguage: 'en', targetLanguage: 'zh', source: 'hello', target: '你好' })] }));
  expect(screen.queryByRole('article', { name: '我' })).toBeNull();
  expect(screen.getByRole('article', { name: '对方' }).textContent).toContain('你好');
  expect(bridge.calls.every((c) => c.args.command.action === 'snapshot')).toBe(true);
});
