// The shell's command bridge: one named command with named arguments; the answer is the
// command's JSON result, or a rejection whose message is the shell's error text unchanged.

export type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

interface MessageHandler {
  postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { corvantine?: MessageHandler } };
    __CORVANTINE_WINDOW__?: string;
  }
}

/** Shown when the page runs outside the desktop program, where no bridge exists. */
export const NO_BRIDGE_TEXT = '无法连接桌面服务。';

function handler(): MessageHandler | undefined {
  return typeof window === 'undefined' ? undefined : window.webkit?.messageHandlers?.corvantine;
}

/** Calls a shell command. Errors always reject with an `Error` carrying the shell's text. */
export const invoke: Invoke = async (cmd, args = {}) => {
  const h = handler();
  if (!h) throw new Error(NO_BRIDGE_TEXT);
  try {
    return await h.postMessage({ cmd, args });
  } catch (e) {
    throw new Error(errorText(e));
  }
};

/** The user-facing text of a rejection: the shell rejects with plain strings or Errors. */
export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === 'string') return e;
  return String(e);
}

/** The label of the window this page runs in ("main" or "captions"); "main" outside the shell. */
export function windowLabel(): string {
  if (!handler()) return 'main';
  return window.__CORVANTINE_WINDOW__ === 'captions' ? 'captions' : 'main';
}
