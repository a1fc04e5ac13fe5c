// A select whose shown entry always follows `value`, also when that entry is disabled
// (browsers otherwise skip to the first enabled entry, or show none).

import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';

export function Select(props: { value: string; onChoose(value: string): void; disabled?: boolean; children: ComponentChildren }) {
  const ref = useRef<HTMLSelectElement>(null);
  useLayoutEffect(() => {
    const select = ref.current;
    // With nothing selected `value` reads "", so an empty wanted value needs the index check too.
    if (select && (select.selectedIndex < 0 || select.value !== props.value)) select.value = props.value;
  });
  return (
    <select ref={ref} disabled={props.disabled} onChange={(e) => props.onChoose((e.target as HTMLSelectElement).value)}>
      {props.children}
    </select>
  );
}
