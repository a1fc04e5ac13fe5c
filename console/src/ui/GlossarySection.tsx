// The glossary section of the settings page: choosing, editing and deleting libraries.

import { useState } from 'preact/hooks';
import { ACTIVE_ID, checkDraft, newLibraryId, NAME_MAX, ROWS_MAX, TERM_MAX, type GlossaryLibrary, type LibraryDraft } from '../glossary/library';
import type { GlossaryState } from './useGlossary';

export interface GlossarySectionProps {
  glossary: GlossaryState;
  disabled: boolean;
  /** Runs one action of the page at a time; resolves false when another is running. */
  runAction(fn: () => Promise<string | void>): void;
  confirm(text: string): boolean;
}

export function GlossarySection({ glossary, disabled, runAction, confirm }: GlossarySectionProps) {
  const [draft, setDraft] = useState<LibraryDraft | null>(null);
  const [error, setError] = useState('');
  const active = glossary.active;

  const startNew = () => {
    setError('');
    setDraft({ id: newLibraryId(), name: '', rows: [{ source: '', target: '' }] });
  };
  const startEdit = () => {
    if (!active) return;
    setError('');
    // The stand-in for an unmatched glossary becomes a library of its own when saved.
    const id = active.id === ACTIVE_ID ? newLibraryId() : active.id;
    setDraft({ id, name: active.name, rows: active.terms.map((t) => ({ ...t })) });
  };
  const setRow = (i: number, side: 'source' | 'target', value: string) => {
    if (!draft) return;
    setDraft({ ...draft, rows: draft.rows.map((r, j) => (j === i ? { ...r, [side]: value } : r)) });
  };
  const save = () => {
    if (!draft) return;
    const checked = checkDraft(draft, glossary.list.filter((l) => l.id !== ACTIVE_ID));
    if ('error' in checked) {
      setError(checked.error);
      return;
    }
    setError('');
    runAction(async () => {
      await glossary.saveAndApply(checked.library);
      setDraft(null);
    });
  };
  const remove = () => {
    if (!draft) return;
    const lib = glossary.stored.find((l) => l.id === draft.id);
    if (!lib || !confirm(`删除「${lib.name}」？`)) return;
    runAction(async () => {
      await glossary.remove(lib);
      setDraft(null);
    });
  };
  const choose = (id: string) => {
    const lib: GlossaryLibrary | null = glossary.list.find((l) => l.id === id) ?? null;
    runAction(async () => {
      await glossary.apply(lib);
    });
  };

  return (
    <section class="panel" id="section-glossary" aria-labelledby="glossary-title">
      <h2 id="glossary-title" tabIndex={-1}>术语库</h2>
      <label class="field">
        <span>使用术语库</span>
        <select value={active?.id ?? ''} disabled={disabled} onChange={(e) => choose((e.target as HTMLSelectElement).value)}>
          <option value="">不使用</option>
          {glossary.list.map((l) => (
            <option value={l.id}>
              {l.name}（{l.terms.length}）
            </option>
          ))}
        </select>
      </label>
      {!draft && (
        <div class="actions">
          <button type="button" class="secondary" disabled={disabled} onClick={startNew}>
            新建术语库
          </button>
          {active && (
            <button type="button" class="secondary" disabled={disabled} onClick={startEdit}>
              编辑词条
            </button>
          )}
        </div>
      )}
      {draft && (
        <div class="editor" role="group" aria-label="术语库编辑">
          <label class="field">
            <span>库名</span>
            <input type="text" maxLength={NAME_MAX} value={draft.name} disabled={disabled} onInput={(e) => setDraft({ ...draft, name: (e.target as HTMLInputElement).value })} />
          </label>
          <div class="rows">
            {draft.rows.map((r, i) => (
              <div class="row" key={i}>
                <input type="text" aria-label={`原词 ${i + 1}`} placeholder="原词" maxLength={TERM_MAX} value={r.source} disabled={disabled} onInput={(e) => setRow(i, 'source', (e.target as HTMLInputElement).value)} />
                <input type="text" aria-label={`固定译法 ${i + 1}`} placeholder="固定译法" maxLength={TERM_MAX} value={r.target} disabled={disabled} onInput={(e) => setRow(i, 'target', (e.target as HTMLInputElement).value)} />
                <button type="button" class="icon-button" aria-label={`删除词条 ${i + 1}`} title="删除词条" disabled={disabled} onClick={() => setDraft({ ...draft, rows: draft.rows.filter((_, j) => j !== i) })}>
                  ×
                </button>
              </div>
            ))}
          </div>
          {error && (
            <p class="error-text" role="alert">
              {error}
            </p>
          )}
          <div class="actions">
            <button type="button" class="secondary" disabled={disabled || draft.rows.length >= ROWS_MAX} onClick={() => setDraft({ ...draft, rows: draft.rows.concat([{ source: '', target: '' }]) })}>
              添加词条
            </button>
            <button type="button" class="primary-soft" disabled={disabled} onClick={save}>
              保存并启用
            </button>
            {glossary.stored.some((l) => l.id === draft.id) && (
              <button type="button" class="danger" disabled={disabled} onClick={remove}>
                删除库
              </button>
            )}
            <button type="button" class="secondary" onClick={() => { setDraft(null); setError(''); }}>
              取消
            </button>
          </div>
        </div>
      )}
    </section>
  );
}
