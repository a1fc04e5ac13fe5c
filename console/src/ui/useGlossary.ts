// The glossary libraries of the current language pair and the actions on them.

import { useMemo, useState } from 'preact/hooks';
import {
  ACTIVE_ID,
  activeLibrary,
  listLibraries,
  presetsFor,
  readLibraries,
  readSelected,
  writeLibraries,
  type GlossaryLibrary,
} from '../glossary/library';
import type { StudioPreferences } from '../studio/types';
import type { ConsoleEnv } from './context';

export interface GlossaryState {
  list: GlossaryLibrary[];
  stored: GlossaryLibrary[];
  active: GlossaryLibrary | null;
  /** Saves the preferences with the library's terms (null = off); stores the choice only if accepted. */
  apply(library: GlossaryLibrary | null): Promise<boolean>;
  /** Stores the library (replacing one with the same id) and applies it. */
  saveAndApply(library: GlossaryLibrary): Promise<boolean>;
  /** Removes a stored library; switches the glossary off when it was active. */
  remove(library: GlossaryLibrary): Promise<void>;
}

export function useGlossary(env: ConsoleEnv, prefs: StudioPreferences): GlossaryState {
  const [revision, setRevision] = useState(0);
  const { sourceLanguage: source, targetLanguage: target } = prefs;
  const stored = useMemo(() => readLibraries(env.storage, source, target), [env.storage, source, target, revision]);
  const selected = useMemo(() => readSelected(env.storage, source, target), [env.storage, source, target, revision]);
  const list = useMemo(() => listLibraries(stored, presetsFor(source, target), prefs.glossary), [stored, source, target, prefs.glossary]);
  const active = activeLibrary(list, prefs.glossary, selected);

  const apply = async (library: GlossaryLibrary | null): Promise<boolean> => {
    const terms = library ? library.terms.map((t) => ({ ...t })) : [];
    const accepted = await env.client.savePreferences((cur) => ({ ...cur, glossary: terms }));
    if (!accepted) return false;
    const now = readLibraries(env.storage, source, target);
    let libraries = now;
    if (library && library.id !== ACTIVE_ID && !now.some((l) => l.id === library.id)) libraries = now.concat([library]);
    writeLibraries(env.storage, source, target, libraries, library && library.id !== ACTIVE_ID ? library.id : '');
    setRevision((r) => r + 1);
    return true;
  };

  const saveAndApply = async (library: GlossaryLibrary): Promise<boolean> => {
    const now = readLibraries(env.storage, source, target);
    const index = now.findIndex((l) => l.id === library.id);
    const libraries = index >= 0 ? now.map((l, i) => (i === index ? library : l)) : now.concat([library]);
    writeLibraries(env.storage, source, target, libraries, readSelected(env.storage, source, target));
    setRevision((r) => r + 1);
    return apply(library);
  };

  const remove = async (library: GlossaryLibrary): Promise<void> => {
    const wasActive = active?.id === library.id;
    const now = readLibraries(env.storage, source, target).filter((l) => l.id !== library.id);
    const sel = readSelected(env.storage, source, target);
    writeLibraries(env.storage, source, target, now, sel === library.id ? '' : sel);
    setRevision((r) => r + 1);
    if (wasActive) await apply(null);
  };

  return { list, stored, active, apply, saveAndApply, remove };
}
