// Keyboard focus helpers shared by the dock's menus, pickers and radio groups.

import { useEffect, useRef } from 'preact/hooks';

/**
 * Keeps focus on a control after the user chose something through it. The choice usually
 * starts a save that disables the control for a moment, and a disabled control loses focus
 * to the page; once the control is usable again it gets focus back, unless focus has gone
 * elsewhere or the user has pressed a key or pointer anywhere since. Returns the function
 * to call at each choice.
 */
export function useFocusReturn(target: { readonly current: HTMLElement | null }, disabled: boolean | undefined): () => void {
  const pending = useRef(false);
  useEffect(() => {
    const forget = (e: Event) => {
      if (e.type !== 'focusin' || e.target !== target.current) pending.current = false;
    };
    // Capture: the user's next key or press is seen before it can make another choice.
    document.addEventListener('focusin', forget);
    document.addEventListener('keydown', forget, true);
    document.addEventListener('pointerdown', forget, true);
    return () => {
      document.removeEventListener('focusin', forget);
      document.removeEventListener('keydown', forget, true);
      document.removeEventListener('pointerdown', forget, true);
    };
  }, []);
  useEffect(() => {
    if (disabled || !pending.current) return;
    pending.current = false;
    const active = document.activeElement;
    if (!active || active === document.body || active === target.current) target.current?.focus();
  }, [disabled]);
  return () => {
    target.current?.focus();
    pending.current = true;
  };
}

/**
 * The index a roving-focus key moves to among `count` entries, or null for other keys.
 * `vertical` takes Up/Down, `horizontal` Left/Right; both wrap around; Home and End go to
 * the ends.
 */
export function rovingIndex(key: string, current: number, count: number, axes: { vertical: boolean; horizontal: boolean }): number | null {
  if (count === 0) return null;
  const next = (step: number) => (current < 0 ? (step > 0 ? 0 : count - 1) : (current + step + count) % count);
  if (key === 'Home') return 0;
  if (key === 'End') return count - 1;
  if ((axes.vertical && key === 'ArrowDown') || (axes.horizontal && key === 'ArrowRight')) return next(1);
  if ((axes.vertical && key === 'ArrowUp') || (axes.horizontal && key === 'ArrowLeft')) return next(-1);
  return null;
}
