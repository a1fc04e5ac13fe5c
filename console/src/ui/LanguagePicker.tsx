// The dock's language picker: a flag and the language code; a searchable popup above it.

import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import {
  filterLanguages,
  flagFor,
  languageName,
  moveActive,
  ownName,
  popupGeometry,
  rankLanguages,
  shortCode,
  type PopupGeometry,
} from '../lang/languages';
import type { LanguageOption } from '../studio/types';
import type { Loadable } from './context';
import { useFocusReturn } from './focus';

export interface LanguagePickerProps {
  label: string;
  value: string;
  languages: Loadable<LanguageOption>;
  /** Called at each opening; the owner loads the list the first time. */
  onOpen(): void;
  onChoose(code: string): void;
  disabled?: boolean;
}

export function Flag({ code }: { code: string }) {
  return (
    <span class="flag" aria-hidden="true">
      {flagFor(code)}
    </span>
  );
}

export function LanguagePicker(props: LanguagePickerProps) {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [active, setActive] = useState(-1);
  const [geometry, setGeometry] = useState<PopupGeometry | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const search = useRef<HTMLInputElement>(null);

  const ranked = useMemo(() => rankLanguages(props.languages.items), [props.languages.items]);
  const shown = useMemo(() => filterLanguages(ranked, query), [ranked, query]);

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

  useEffect(() => {
    if (open) search.current?.focus();
  }, [open]);

  useLayoutEffect(() => {
    if (active < 0 || !list.current) return;
    const item = list.current.children[active] as HTMLElement | undefined;
    item?.scrollIntoView?.({ block: 'nearest' });
  }, [active, open]);

  const openPopup = () => {
    if (props.disabled) return;
    if (open) {
      setOpen(false);
      return;
    }
    const rect = button.current!.getBoundingClientRect();
    setGeometry(popupGeometry({ left: rect.left, top: rect.top }, { width: window.innerWidth, height: window.innerHeight }));
    setQuery('');
    setActive(-1);
    props.onOpen();
    setOpen(true);
  };

  const close = (refocus: boolean) => {
    setOpen(false);
    if (refocus) button.current?.focus();
  };

  const keepFocus = useFocusReturn(button, props.disabled);
  const choose = (code: string) => {
    setOpen(false);
    keepFocus();
    if (code !== props.value) props.onChoose(code);
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      setActive(moveActive(active, shown.length, e.key === 'ArrowDown' ? 1 : -1));
    } else if (e.key === 'Enter') {
      e.preventDefault();
      if (active >= 0 && active < shown.length) choose(shown[active].code);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      close(true);
    } else if (e.key === 'Tab') {
      close(false);
    }
  };

  const loadFailed = !props.languages.loading && props.languages.error !== '';
  let empty = '没有匹配的语言';
  if (props.languages.loading) empty = '正在加载语言…';
  else if (props.languages.error) empty = props.languages.error;
  else if (!props.languages.loaded) empty = '正在加载语言…';

  const listId = `lang-list-${props.label}`;
  return (
    <div class="picker" ref={root}>
      <button
        type="button"
        ref={button}
        class="picker-button"
        aria-label={`${props.label}：${languageName(props.value)}`}
        aria-haspopup="dialog"
        aria-expanded={open}
        title={props.label}
        disabled={props.disabled}
        onClick={openPopup}
      >
        <Flag code={props.value} />
        <span class="picker-code">{shortCode(props.value)}</span>
      </button>
      {open && geometry && (
        <div
          class="popup picker-popup"
          role="dialog"
          aria-label={'选择' + props.label}
          style={{ left: `${geometry.left}px`, bottom: `${geometry.bottom}px`, width: `${geometry.width}px`, maxHeight: `${geometry.maxHeight}px` }}
          onKeyDown={onKeyDown}
        >
          <input
            ref={search}
            type="search"
            class="picker-search"
            placeholder="搜索语言"
            aria-label="搜索语言"
            aria-controls={listId}
            aria-activedescendant={active >= 0 && active < shown.length ? `${listId}-${shown[active].code}` : undefined}
            value={query}
            onInput={(e) => {
              setQuery((e.target as HTMLInputElement).value);
              setActive(-1);
            }}
          />
          {shown.length === 0 ? (
            <div class="menu-message" role={loadFailed ? 'alert' : undefined}>
              {empty}
            </div>
          ) : (
            <ul class="picker-list" role="listbox" id={listId} ref={list} aria-label={props.label}>
              {shown.map((o, i) => (
                <li
                  key={o.code}
                  id={`${listId}-${o.code}`}
                  role="option"
                  aria-selected={i === active}
                  class={`picker-item${i === active ? ' active' : ''}${o.code === props.value ? ' current' : ''}`}
                  onClick={() => choose(o.code)}
                  onPointerMove={() => setActive(i)}
                >
                  <Flag code={o.code} />
                  <span class="picker-own">{ownName(o.code)}</span>
                  <span class="picker-name">{o.name}</span>
                  {o.cloud && (
                    <span class="cloud-tag" title="仅云端支持此语言">
                      云端
                    </span>
                  )}
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
    </div>
  );
}
