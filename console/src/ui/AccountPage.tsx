// The account page: sign-in state, browser sign-in and sign-out. While the browser is
// expected to finish the sign-in, the state is polled every 750 ms until it changes.

import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText, type Invoke } from '../studio/bridge';
import type { AccountReply, AccountState } from '../studio/types';

export const ACCOUNT_POLL_MS = 750;

type Action = 'status' | 'start' | 'cancel' | 'logout';

function readReply(v: unknown): AccountReply {
  const r = (typeof v === 'object' && v !== null ? v : {}) as Record<string, unknown>;
  const states: AccountState[] = ['unavailable', 'signed_out', 'waiting_for_browser', 'signed_in'];
  const state = states.includes(r.state as AccountState) ? (r.state as AccountState) : 'signed_out';
  return { state, account: (r.account as AccountReply['account']) ?? null };
}

export function AccountPage({ invoke }: { invoke: Invoke }) {
  const [reply, setReply] = useState<AccountReply | null>(null);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState<Action | null>(null);
  const alive = useRef(true);

  const run = async (action: Action, poll = false): Promise<void> => {
    if (!poll) {
      setBusy(action);
      setError('');
    }
    try {
      const r = readReply(await invoke('account_command', { command: { action } }));
      if (!alive.current) return;
      setReply(r);
      if (poll) setError('');
    } catch (e) {
      if (!alive.current) return;
      setError(errorText(e));
      if (poll) setReply({ state: 'signed_out', account: null });
    } finally {
      if (alive.current && !poll) setBusy(null);
    }
  };

  useEffect(() => {
    alive.current = true;
    void run('status');
    return () => {
      alive.current = false;
    };
  }, []);

  const waiting = reply?.state === 'waiting_for_browser';
  useEffect(() => {
    if (!waiting) return;
    let stopped = false;
    let timer: ReturnType<typeof setTimeout>;
    const tick = () => {
      timer = setTimeout(async () => {
        await run('status', true);
        if (!stopped) tick();
      }, ACCOUNT_POLL_MS);
    };
    tick();
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, [waiting]);

  const disabled = busy !== null;
  const alert = error && (
    <p class="alert" role="alert">
      {error}
    </p>
  );

  if (!reply) {
    return (
      <div class="settings">
        {alert}
        <section class="panel">
          <h2>Corvantine 账号</h2>
          {error ? (
            <button type="button" class="secondary" disabled={disabled} onClick={() => run('status')}>
              重试
            </button>
          ) : (
            <p>正在读取登录状态…</p>
          )}
        </section>
      </div>
    );
  }

  let body;
  if (reply.state === 'unavailable') {
    body = (
      <>
        <h2>Corvantine 账号</h2>
        <p>此安装包尚未配置账号服务地址。</p>
      </>
    );
  } else if (reply.state === 'signed_in') {
    body = (
      <>
        <h2>已登录</h2>
        <p class="email">{reply.account?.user?.email ?? ''}</p>
        <button type="button" class="secondary" disabled={disabled} onClick={() => run('logout')}>
          {busy === 'logout' ? '正在退出…' : '退出登录'}
        </button>
      </>
    );
  } else if (reply.state === 'waiting_for_browser') {
    body = (
      <>
        <h2>登录 Corvantine</h2>
        <p>请在浏览器完成验证，登录结果会自动同步到客户端。</p>
        <div class="actions">
          <button type="button" class="primary-soft" disabled={disabled} onClick={() => run('start')}>
            重新打开浏览器
          </button>
          <button type="button" class="secondary" disabled={disabled} onClick={() => run('cancel')}>
            取消登录
          </button>
        </div>
      </>
    );
  } else {
    body = (
      <>
        <h2>登录 Corvantine</h2>
        <p>在系统浏览器注册或登录，验证完成后返回 Corvantine。</p>
        <button type="button" class="primary-soft" disabled={disabled} onClick={() => run('start')}>
          {busy === 'start' ? '正在打开…' : '在浏览器登录'}
        </button>
      </>
    );
  }
  return (
    <div class="settings">
      {alert}
      <section class="panel">{body}</section>
    </div>
  );
}
