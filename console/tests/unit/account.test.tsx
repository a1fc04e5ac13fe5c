import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AccountPage } from '../../src/ui/AccountPage';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

/** An account service whose answers to "status" follow a script; the last one repeats. */
function accountShell(script: (object | Error)[]) {
  const sent: string[] = [];
  let i = 0;
  const invoke = async (_cmd: string, args: Record<string, any> = {}) => {
    const action = args.command.action as string;
    sent.push(action);
    if (action === 'start') return { state: 'waiting_for_browser' };
    const next = script[Math.min(i++, script.length - 1)];
    if (next instanceof Error) throw next;
    return next;
  };
  return { sent, invoke };
}

const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

describe('account page', () => {
  it('polls every 750 ms while waiting for the browser, until the state changes', async () => {
    const shell = accountShell([
      { state: 'signed_out' },
      { state: 'waiting_for_browser' },
      { state: 'signed_in', account: { user: { id: 'u1', email: 'zhu@example.com' }, expires_at: 2_000_000_000 } },
    ]);
    render(<AccountPage invoke={shell.invoke} />);
    await advance(0);
    fireEvent.click(screen.getByRole('button', { name: '在浏览器登录' }));
    await advance(0);
    expect(screen.getByText('请在浏览器完成验证，登录结果会自动同步到客户端。')).toBeTruthy();
    await advance(749);
    expect(shell.sent).toEqual(['status', 'start']);
    await advance(1);
    await advance(750);
    expect(shell.sent).toEqual(['status', 'start', 'status', 'status']);
    expect(screen.getByRole('heading', { name: '已登录' })).toBeTruthy();
    expect(screen.getByText('zhu@example.com')).toBeTruthy();
    await advance(3000);
    expect(shell.sent).toHaveLength(4);
  });

  it('a failed poll shows its error and counts as signed out; a failed first reply offers a retry', async () => {
    const shell = accountShell([new Error('无法连接账号服务，请稍后重试。'), { state: 'waiting_for_browser' }, new Error('账号服务返回异常，请稍后重试。')]);
    render(<AccountPage invoke={shell.invoke} />);
    await advance(0);
    expect(screen.getByRole('alert').textContent).toBe('无法连接账号服务，请稍后重试。');
    fireEvent.click(screen.getByRole('button', { name: '重试' }));
    await advance(0);
    expect(screen.getByRole('button', { name: '取消登录' })).toBeTruthy();
    await advance(750);
    expect(screen.getByRole('alert').textContent).toBe('账号服务返回异常，请稍后重试。');
    expect(screen.getByRole('heading', { name: '登录 Corvantine' })).toBeTruthy();
    expect(screen.getByRole('button', { name: '在浏览器登录' })).toBeTruthy();
    await advance(3000);
    expect(shell.sent).toEqual(['status', 'status', 'status']);
  });
});
