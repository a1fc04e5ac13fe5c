import { act, cleanup, fireEvent, render } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { HoldControl } from '../../src/studio/holdControl';
import { HoldButton } from '../../src/ui/HoldButton';
import { flush } from './fakes';

afterEach(cleanup);

/** A send whose answers the test releases; records the order of starts and ends. */
function slowSender() {
  const log: string[] = [];
  const pending: (() => void)[] = [];
  const send = (action: string) =>
    new Promise<void>((resolve) => {
      log.push('start ' + action);
      pending.push(() => {
        log.push('end ' + action);
        resolve();
      });
    });
  return { log, pending, send };
}

describe('HoldControl', () => {
  it('sends only changes, strictly alternating, each after the previous one ended', async () => {
    const s = slowSender();
    const hold = new HoldControl(s.send);
    hold.set(true);
    hold.set(true);
    hold.set(false);
    hold.set(true);
    hold.set(false);
    hold.set(false);
    await flush();
    expect(s.log).toEqual(['start ptt_down']);
    while (s.pending.length) {
      s.pending.shift()!();
      await flush();
    }
    expect(s.log).toEqual([
      'start ptt_down', 'end ptt_down', 'start ptt_up', 'end ptt_up',
      'start ptt_down', 'end ptt_down', 'start ptt_up', 'end ptt_up',
    ]);
  });

  it('goes on after a failed send', async () => {
    const sent: string[] = [];
    const hold = new HoldControl(async (a) => {
      sent.push(a);
      if (a === 'ptt_down') throw new Error('失败');
    });
    hold.set(true);
    hold.set(false);
    await hold.settled();
    expect(sent).toEqual(['ptt_down', 'ptt_up']);
  });
});

describe('HoldButton', () => {
  function setup() {
    const sent: string[] = [];
    const hold = new HoldControl(async (a) => void sent.push(a));
    const view = render(<HoldButton hold={hold} listening={false} pttHotkey={true} />);
    const button = view.getByRole('button', { name: '按住说话' });
    return { sent, hold, view, button };
  }

  it('Space held with auto-repeat sends one down, and its release one up', async () => {
    const { sent, hold, button } = setup();
    fireEvent.keyDown(button, { key: ' ' });
    fireEvent.keyDown(button, { key: ' ', repeat: true });
    fireEvent.keyDown(button, { key: ' ', repeat: true });
    fireEvent.keyUp(button, { key: ' ' });
    fireEvent.keyDown(button, { key: 'Enter' });
    fireEvent.keyUp(button, { key: 'Enter' });
    await hold.settled();
    expect(sent).toEqual(['ptt_down', 'ptt_up', 'ptt_down', 'ptt_up']);
    expect(button.title).toBe('按住按钮或全局 F4 说话，松开后翻译');
  });

  it.each([
    ['the pointer is released', (b: HTMLElement) => fireEvent.pointerUp(b)],
    ['the pointer is cancelled', (b: HTMLElement) => fireEvent.pointerCancel(b)],
    ['pointer capture is lost', (b: HTMLElement) => fireEvent(b, new Event('lostpointercapture'))],
    ['the button loses focus', (b: HTMLElement) => fireEvent.blur(b)],
    ['the window loses focus', () => fireEvent.blur(window)],
    ['the document is hidden', () => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
      fireEvent(document, new Event('visibilitychange'));
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' });
    }],
  ])('a held button is released when %s', async (_name, release) => {
    const { sent, hold, button } = setup();
    fireEvent.pointerDown(button, { button: 0, pointerId: 1 });
    fireEvent.pointerDown(button, { button: 2, pointerId: 1 });
    release(button);
    release(button);
    await hold.settled();
    expect(sent).toEqual(['ptt_down', 'ptt_up']);
  });

  it('sends "up" when it disappears while held, and suppresses the context menu', async () => {
    const { sent, hold, view, button } = setup();
    fireEvent.pointerDown(button, { button: 0 });
    expect(fireEvent.contextMenu(button)).toBe(false);
    await act(() => view.unmount());
    await hold.settled();
    expect(sent).toEqual(['ptt_down', 'ptt_up']);
  });
});
