// A dock menu: a button with a caption that opens a list of choices above it. Keyboard:
// Down/Up on the button open the menu at its first/last item; inside, Up/Down move between
// the items (wrapping), Home/End go to the ends, Escape closes, Tab closes and moves on.
// After a choice, focus returns to the button.

import type { ComponentChildren } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { rovingIndex, useFocusReturn } from './focus';

export interface MenuOption {
  id: string;
  label: string;
}

export interface MenuProps {
  /** Accessible name of the button and the list. */
  label: string;
  caption?: string;
  icon?: ComponentChildren;
  options: MenuOption[];
  value: string;
  onChoose(id: string): void;
  /** Extra item below the choices (e.g. "管理术语库…"). */
  extra?: { label: string; onSelect(): void };
  /** Shown in place of, or below, the choices: loading, empty or error text. */
  message?: string;
  /** The message is a failure (announced as an alert). */
  messageIsError?: boolean;
  disabled?: boolean;
  title?: string;
  onOpen?(): void;
  className?: string;
  /** Which edge of the button the popup lines up with (it still stays inside the window). */
  align?: 'start' | 'end';
}

/** Margin kept between a popup and the window's edges, in CSS pixels. */
const EDGE = 8;

/**
 * Places the open popup above its button, inside the window: it is never wider than the
 * window less the margins, and its height never exceeds the space above the button.
 */
export function placePopup(popup: HTMLElement, button: DOMRect, align: 'start' | 'end', viewport: { width: number; height: number }): void {
  popup.style.maxWidth = `${Math.max(0, viewport.width - 2 * EDGE)}px`;
  popup.style.maxHeight = `${Math.max(0, Math.min(320, button.top - 12))}px`;
  popup.style.bottom = `${viewport.height - button.top + 6}px`;
  const width = popup.getBoundingClientRect().width;
  const wanted = align === 'end' ? button.right - width : button.left;
  popup.style.left = `${Math.max(EDGE, Math.min(wanted, viewport.width - EDGE - width))}px`;
}

export function Menu(props: MenuProps) {
  const [open, setOpen] = useState(false);
  /** Which item gets focus when the menu opens: the current choice, the first or the last. */
  const [openAt, setOpenAt] = useState<'current' | 'first' | 'last'>('current');
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const popup = useRef<HTMLDivElement>(null);
  const keepFocus = useFocusReturn(button, props.disabled);

  useEffect(() => {
    if (!open) return;
    const close = (e: Event) => {
      if (root.current && !root.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('pointerdown', close);
    return () => document.removeEventListener('pointerdown', close);
  }, [open]);

  useEffect(() => {
    if (props.disabled) setOpen(false);
  }, [props.disabled]);

  const items = (): HTMLElement[] =>
    popup.current ? Array.from(popup.current.querySelectorAll<HTMLElement>('[role^="menuitem"]')) : [];

  // Placed again whenever the content changes size (a list that finished loading) and when
  // the window is resized.
  useLayoutEffect(() => {
    if (!open) return;
    const place = () => {
      if (!popup.current || !button.current) return;
      placePopup(popup.current, button.current.getBoundingClientRect(), props.align ?? 'start', {
        width: window.innerWidth,
        height: window.innerHeight,
      });
    };
    place();
    window.addEventListener('resize', place);
    return () => window.removeEventListener('resize', place);
  }, [open, props.options, props.message]);

  useLayoutEffect(() => {
    if (!open) return;
    const all = items();
    const current = all.find((el) => el.getAttribute('aria-checked') === 'true');
    const target = openAt === 'last' ? all[all.length - 1] : openAt === 'current' && current ? current : all[0];
    target?.focus();
  }, [open]);

  const show = (at: 'current' | 'first' | 'last') => {
    if (props.disabled) return;
    props.onOpen?.();
    setOpenAt(at);
    setOpen(true);
  };
  const toggle = () => {
    if (open) setOpen(false);
    else show('current');
  };
  const choose = (id: string) => {
    setOpen(false);
    keepFocus();
    props.onChoose(id);
  };

  const onButtonKeyDown = (e: KeyboardEvent) => {
    if (open && e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      setOpen(false);
      return;
    }
    if (open || (e.key !== 'ArrowDown' && e.key !== 'ArrowUp')) return;
    e.preventDefault();
    show(e.key === 'ArrowDown' ? 'first' : 'last');
  };
  const onPopupKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      setOpen(false);
      button.current?.focus();
      return;
    }
    if (e.key === 'Tab') {
      // Focus goes back to the button first, so Tab then moves on from there.
      button.current?.focus();
      setOpen(false);
      return;
    }
    const all = items();
    const next = rovingIndex(e.key, all.indexOf(document.activeElement as HTMLElement), all.length, { vertical: true, horizontal: false });
    if (next === null) return;
    e.preventDefault();
    all[next].focus();
  };

  return (
    <div class={`menu ${props.className ?? ''}`} ref={root}>
      <button
        type="button"
        ref={button}
        class="menu-button"
        aria-label={props.label}
        aria-haspopup="menu"
        aria-expanded={open}
        title={props.title ?? props.label}
        disabled={props.disabled}
        onClick={toggle}
        onKeyDown={onButtonKeyDown}
      >
        {props.icon}
        {props.caption !== undefined && <span class="menu-caption">{props.caption}</span>}
      </button>
      {open && (
        <div class="popup menu-popup" role="menu" aria-label={props.label} ref={popup} onKeyDown={onPopupKeyDown}>
          {props.options.map((o) => (
            <button
              type="button"
              role="menuitemradio"
              tabIndex={-1}
              aria-checked={o.id === props.value}
              class={o.id === props.value ? 'menu-item current' : 'menu-item'}
              key={o.id}
              onClick={() => choose(o.id)}
            >
              {o.label}
            </button>
          ))}
          {props.message && (
            <div class={props.messageIsError ? 'menu-message error-text' : 'menu-message'} role={props.messageIsError ? 'alert' : undefined}>
              {props.message}
            </div>
          )}
          {props.extra && (
            <button
              type="button"
              role="menuitem"
              tabIndex={-1}
              class="menu-item extra"
              onClick={() => {
                setOpen(false);
                keepFocus();
                props.extra!.onSelect();
              }}
            >
              {props.extra.label}
            </button>
          )}
        </div>
      )}
    </div>
  );
}
