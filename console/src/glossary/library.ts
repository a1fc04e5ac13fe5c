// The glossary libraries: the console's own data, kept per language pair in local storage.

import type { GlossaryEntry, StudioPreferences } from '../studio/types';

export interface GlossaryLibrary {
  id: string;
  name: string;
  terms: GlossaryEntry[];
}

/** Stands for a glossary in the preferences that matches no stored library. */
export const ACTIVE_ID = 'active';
export const ACTIVE_NAME = '当前术语库';

export const NAME_MAX = 64;
export const TERM_MAX = 120;
export const ROWS_MAX = 100;

export function storageKey(source: string, target: string): string {
  return `corvantine.glossaries.v1.${source}.${target}`;
}

function isEntry(v: unknown): v is GlossaryEntry {
  return typeof v === 'object' && v !== null && typeof (v as GlossaryEntry).source === 'string' && typeof (v as GlossaryEntry).target === 'string';
}

function isLibrary(v: unknown): v is GlossaryLibrary {
  if (typeof v !== 'object' || v === null) return false;
  const l = v as GlossaryLibrary;
  return typeof l.id === 'string' && typeof l.name === 'string' && Array.isArray(l.terms) && l.terms.every(isEntry);
}

/** Stored libraries of a pair; malformed entries are dropped, unreadable JSON reads as none. */
export function readLibraries(storage: Storage, source: string, target: string): GlossaryLibrary[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(storage.getItem(storageKey(source, target)) ?? '[]');
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed.filter(isLibrary).map((l) => ({ id: l.id, name: l.name, terms: l.terms.map((t) => ({ source: t.source, target: t.target })) }));
}

export function readSelected(storage: Storage, source: string, target: string): string {
  return storage.getItem(storageKey(source, target) + '.selected') ?? '';
}

export function writeLibraries(storage: Storage, source: string, target: string, libraries: GlossaryLibrary[], selected: string): void {
  storage.setItem(storageKey(source, target), JSON.stringify(libraries));
  storage.setItem(storageKey(source, target) + '.selected', selected);
}

const PRESETS: [string, [string, string][]][] = [
  ['外贸直播', [['起订量', 'minimum order quantity'], ['交货期', 'lead time'], ['样品费', 'sample fee']]],
  ['办公', [['会议纪要', 'meeting minutes'], ['行动项', 'action item'], ['负责人', 'owner']]],
  ['游戏', [['团战', 'team fight'], ['冷却时间', 'cooldown'], ['复活点', 'respawn point']]],
];

/** The built-in libraries of a pair: zh→en as written, en→zh reversed, none for others. */
export function presetsFor(source: string, target: string): GlossaryLibrary[] {
  const forward = source === 'zh' && target === 'en';
  const backward = source === 'en' && target === 'zh';
  if (!forward && !backward) return [];
  return PRESETS.map(([name, pairs]) => ({
    id: 'preset-' + name,
    name,
    terms: pairs.map(([zh, en]) => (forward ? { source: zh, target: en } : { source: en, target: zh })),
  }));
}

export function sameTerms(a: GlossaryEntry[], b: GlossaryEntry[]): boolean {
  return a.length === b.length && a.every((t, i) => t.source === b[i].source && t.target === b[i].target);
}

/**
 * What the console lists for a pair: the stored libraries, the presets not yet stored and,
 * when the preferences' glossary matches none of them, a "当前术语库" standing for it.
 */
export function listLibraries(stored: GlossaryLibrary[], presets: GlossaryLibrary[], glossary: GlossaryEntry[]): GlossaryLibrary[] {
  const list = stored.concat(presets.filter((p) => !stored.some((s) => s.id === p.id)));
  if (glossary.length > 0 && !stored.some((l) => sameTerms(l.terms, glossary))) {
    list.push({ id: ACTIVE_ID, name: ACTIVE_NAME, terms: glossary });
  }
  return list;
}

/** The library whose terms equal the glossary: the last applied one if several match, else the first. */
export function activeLibrary(list: GlossaryLibrary[], glossary: GlossaryEntry[], selected: string): GlossaryLibrary | null {
  if (glossary.length === 0) return null;
  const matches = list.filter((l) => sameTerms(l.terms, glossary));
  return matches.find((l) => l.id === selected) ?? matches[0] ?? null;
}

/** The terms of the library last applied for a pair (empty when none). */
export function selectedTerms(storage: Storage, source: string, target: string): GlossaryEntry[] {
  const selected = readSelected(storage, source, target);
  if (!selected) return [];
  return readLibraries(storage, source, target).find((l) => l.id === selected)?.terms ?? [];
}

export interface LibraryDraft {
  id: string;
  name: string;
  rows: GlossaryEntry[];
}

export const REFUSE_INCOMPLETE = '请填写库名，以及每个词条的原词和译法。';
export const REFUSE_SAME_NAME = '已有同名术语库。';
export const REFUSE_DUPLICATE = '同一库里的原词和译法都需唯一，以便反向听译。';

/** Checks an edited library against the others; the trimmed library, or the refusal text. */
export function checkDraft(draft: LibraryDraft, others: GlossaryLibrary[]): { library: GlossaryLibrary } | { error: string } {
  const name = draft.name.trim();
  const rows = draft.rows.map((r) => ({ source: r.source.trim(), target: r.target.trim() }));
  if (!name || rows.length === 0 || rows.some((r) => !r.source || !r.target)) return { error: REFUSE_INCOMPLETE };
  if (others.some((l) => l.id !== draft.id && l.name.trim() === name)) return { error: REFUSE_SAME_NAME };
  const sources = new Set(rows.map((r) => r.source.toLowerCase()));
  const targets = new Set(rows.map((r) => r.target.toLowerCase()));
  if (sources.size !== rows.length || targets.size !== rows.length) return { error: REFUSE_DUPLICATE };
  return { library: { id: draft.id, name, terms: rows } };
}

/** A fresh random library id (randomUUID needs a secure context; getRandomValues does not). */
export function newLibraryId(): string {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return 'lib-' + Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

/** The preferences with a library's terms as the glossary (null library = switched off). */
export function withGlossary(prefs: StudioPreferences, library: GlossaryLibrary | null): StudioPreferences {
  return { ...prefs, glossary: library ? library.terms.map((t) => ({ ...t })) : [] };
}
