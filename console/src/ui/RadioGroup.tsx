// A group of radio buttons with roving focus: only the checked one is in the Tab order;
// Left/Up and Right/Down move to the previous and next one (wrapping) and choose it, Home
// and End the first and last. After a choice, focus stays on the chosen radio.

import type { ComponentChildren } from 'preact';
import { useRef } from 'preact/hooks';
import { rovingIndex, useFocusReturn } from './focus';

export interface RadioOption<T extends string> {
  value: T;
  label: ComponentChildren;
}

export interface RadioGroupProps<T extends string> {
  /** Accessible name of the group. */
  label: string;
  options: RadioOption<T>[];
  value: T;
  onChoose(value: T): void;
  disabled?: boolean;
  className?: string;
}

export function RadioGroup<T extends string>(props: RadioGroupProps<T>) {
  const group = useRef<HTMLDivElement>(null);
  const focused = useRef<HTMLElement>(null);
  const keepFocus = useFocusReturn(focused, props.disabled);
  const checkedIndex = Math.max(0, props.options.findIndex((o) => o.value === props.value));

  const choose = (index: number) => {
    const radios = Array.from(group.current?.querySelectorAll<HTMLElement>('[role="radio"]') ?? []);
    focused.current = radios[index] ?? null;
    keepFocus();
    const value = props.options[index].value;
    if (value !== props.value) props.onChoose(value);
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (props.disabled) return;
    const current = props.options.findIndex((o) => o.value === props.value);
    const radios = Array.from(group.current?.querySelectorAll<HTMLElement>('[role="radio"]') ?? []);
    const from = radios.indexOf(document.activeElement as HTMLElement);
    const next = rovingIndex(e.key, from >= 0 ? from : current, props.options.length, { vertical: true, horizontal: true });
    if (next === null) return;
    e.preventDefault();
    choose(next);
  };

  return (
    <div class={props.className} role="radiogroup" aria-label={props.label} ref={group} onKeyDown={onKeyDown}>
      {props.options.map((o, i) => (
        <button
          type="button"
          role="radio"
          aria-checked={o.value === props.value}
          tabIndex={i === checkedIndex ? 0 : -1}
          class={o.value === props.value ? 'seg on' : 'seg'}
          disabled={props.disabled}
          onClick={() => choose(i)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}
