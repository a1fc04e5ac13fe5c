// What a language choice does to the preferences, the same for the dock and the settings page.

import type { GlossaryEntry, StudioPreferences } from './types';

export type LanguageChange = { kind: 'source'; code: string } | { kind: 'target'; code: string } | { kind: 'swap' };

/**
 * The new preferences after a language choice, or null when nothing changes. Choosing the
 * other side's language swaps the pair. A system voice is cleared when the target changes
 * (system voices speak one language); a cloud voice stays. The glossary becomes the terms
 * of the library last applied for the new pair.
 */
export function changeLanguages(
  prefs: StudioPreferences,
  change: LanguageChange,
  glossaryFor: (source: string, target: string) => GlossaryEntry[],
): StudioPreferences | null {
  let source = prefs.sourceLanguage;
  let target = prefs.targetLanguage;
  if (change.kind === 'swap') {
    [source, target] = [target, source];
  } else if (change.kind === 'source') {
    if (change.code === source) return null;
    if (change.code === target) target = source;
    source = change.code;
  } else {
    if (change.code === target) return null;
    if (change.code === source) source = target;
    target = change.code;
  }
  const targetChanged = target !== prefs.targetLanguage;
  return {
    ...prefs,
    sourceLanguage: source,
    targetLanguage: target,
    voiceId: targetChanged && prefs.voiceId.startsWith('system:') ? '' : prefs.voiceId,
    glossary: glossaryFor(source, target),
  };
}
