// The hold-to-talk button. Pointer, Space and Enter press it; releasing, cancelling, losing
// focus, the window losing focus, the page being hidden and the button going away release it.

import { useEffect } from 'preact/hooks';
import type { HoldControl } from '../studio/holdControl';

export interface HoldButtonProps {
  hold: HoldControl;
  listening: boolean;
  pttHotkey: boolean;
  disabled?: boolean;
}

const isHoldKey = (e: KeyboardEvent) => e.key === ' ' || e.key === 'Enter';

export function HoldButton({ hold, listening, pttHotkey, disabled }: HoldButtonProps) {
  useEffect(() => {
    const release = () => hold.set(false);
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') release();
    };
    window.addEventListener('blur', release);
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      window.removeEventListener('blur', release);
      document.removeEventListener('visibilitychange', onVisibility);
      release();
    };
  }, [hold]);

  const release = () => hold.set(false);
  return (
    <button
      type="button"
      class="primary hold"
      title={pttHotkey ? '按住按钮或全局 F4 说话，松开后翻译' : '按住按钮说话，松开后翻译'}
      disabled={disabled}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
        hold.set(true);
      }}
      onPointerUp={release}
      onPointerCancel={release}
      onLostPointerCapture={release}
      onKeyDown={(e) => {
        if (!isHoldKey(e)) return;
        e.preventDefault();
        if (!e.repeat) hold.set(true);
      }}
      onKeyUp={(e) => {
        if (!isHoldKey(e)) return;
        e.preventDefault();
        release();
      }}
      onBlur={release}
      onContextMenu={(e) => e.preventDefault()}
    >
      {listening ? '松开后翻译' : '按住说话'}
    </button>
  );
}
