// A dock menu: a button with a caption that opens a list of choices above it.

import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';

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
  disabled?: boolean;
  title?: string;
  onOpen?(): void;
  className?: string;
}

export function Menu(props: MenuProps) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);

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

  const toggle = () => {
    if (props.disabled) return;
    if (!open) props.onOpen?.();
    setOpen(!open);
  };
  const choose = (id: string) => {
    setOpen(false);
    props.onChoose(id);
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Escape' && open) {
      e.stopPropagation();
      setOpen(false);
      (root.current?.querySelector('button') as HTMLButtonElement | null)?.focus();
    }
  };

  return (
    <div class={`menu ${props.className ?? ''}`} ref={root} onKeyDown={onKeyDown}>
      <button
        type="button"
        class="menu-button"
        aria-label={props.label}
        aria-haspopup="menu"
        aria-expanded={open}
        title={props.title ?? props.label}
        disabled={props.disabled}
        onClick={toggle}
      >
        {props.icon}
        {props.caption !== undefined && <span class="menu-caption">{props.caption}</span>}
      </button>
      {open && (
        <div class="popup menu-popup" role="menu" aria-label={props.label}>
          {props.options.map((o) => (
            <button
              type="button"
              role="menuitemradio"
              aria-checked={o.id === props.value}
              class={o.id === props.value ? 'menu-item current' : 'menu-item'}
              key={o.id}
              onClick={() => choose(o.id)}
            >
              {o.label}
            </button>
          ))}
          {props.message && <div class="menu-message">{props.message}</div>}
          {props.extra && (
            <button
              type="button"
              role="menuitem"
              class="menu-item extra"
              onClick={() => {
                setOpen(false);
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
