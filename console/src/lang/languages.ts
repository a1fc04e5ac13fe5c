// Language tags as the console shows them: Chinese display names, own-language names,
// flags from likely subtags, the picker's ranking, folding search and popup geometry.

import type { LanguageOption } from '../studio/types';

const namesCache = new Map<string, Intl.DisplayNames | null>();

function displayNames(locale: string): Intl.DisplayNames | null {
  let dn = namesCache.get(locale);
  if (dn === undefined) {
    try {
      dn = new Intl.DisplayNames([locale], { type: 'language', fallback: 'none' });
    } catch {
      dn = null;
    }
    namesCache.set(locale, dn);
  }
  return dn;
}

function nameIn(locale: string, code: string): string | undefined {
  try {
    return displayNames(locale)?.of(code) ?? undefined;
  } catch {
    return undefined;
  }
}

/** The Simplified-Chinese name of a language, or the code itself when none is known. */
export function languageName(code: string): string {
  return nameIn('zh-Hans', code) ?? code;
}

export function englishName(code: string): string {
  return nameIn('en', code) ?? code;
}

/** The language's name in itself, first letter capitalised ("Français", "English"). */
export function ownName(code: string): string {
  const name = nameIn(code, code) ?? code;
  if (!name) return name;
  const first = String.fromCodePoint(name.codePointAt(0)!);
  let upper: string;
  try {
    upper = first.toLocaleUpperCase(code);
  } catch {
    upper = first.toUpperCase();
  }
  return upper + name.slice(first.length);
}

/** The upper-case language part of a tag: "zh-Hans" → "ZH". */
export function shortCode(code: string): string {
  return code.split('-')[0].toUpperCase();
}

const GLOBE = '🌐';

/** Regional-indicator flag of the tag's likely region; a globe when there is none. */
export function flagFor(code: string): string {
  let region: string | undefined;
  try {
    region = new Intl.Locale(code).maximize().region;
  } catch {
    region = undefined;
  }
  if (!region || !/^[A-Z]{2}$/.test(region)) return GLOBE;
  return String.fromCodePoint(...[...region].map((c) => 0x1f1e6 + c.charCodeAt(0) - 65));
}

const RANK = ['en', 'fr', 'de', 'es', 'pt', 'zh', 'ja', 'hi'];

/** The ranked codes first in their fixed order, every other one after them in the studio's order. */
export function rankLanguages(options: LanguageOption[]): LanguageOption[] {
  const ranked: LanguageOption[] = [];
  for (const code of RANK) {
    const found = options.find((o) => o.code === code);
    if (found) ranked.push(found);
  }
  return ranked.concat(options.filter((o) => !RANK.includes(o.code)));
}

/** Lower case, compatibility-decomposed, combining marks removed: "Français" → "francais". */
export function fold(text: string): string {
  return text.toLowerCase().normalize('NFKD').replace(/\p{M}/gu, '');
}

/** The folded text a picker entry is searched by. */
export function searchText(option: LanguageOption): string {
  return fold([option.code, option.name, ownName(option.code), languageName(option.code), englishName(option.code)].join(' '));
}

export function filterLanguages(options: LanguageOption[], query: string): LanguageOption[] {
  const q = fold(query.trim());
  if (!q) return options;
  return options.filter((o) => searchText(o).includes(q));
}

/**
 * Moves the active entry one step. `active` is -1 when none is active: Down then starts
 * at the first entry and Up at the last. Stops at both ends.
 */
export function moveActive(active: number, count: number, step: 1 | -1): number {
  if (count === 0) return -1;
  if (active < 0) return step === 1 ? 0 : count - 1;
  return Math.min(count - 1, Math.max(0, active + step));
}

export interface PopupGeometry {
  left: number;
  /** Distance from the viewport's bottom to the popup's bottom edge (the popup opens upwards). */
  bottom: number;
  width: number;
  maxHeight: number;
}

/**
 * Where the picker's popup goes: above its button, at most 310 px wide and never wider
 * than the window less 16 px, 8 px from the edges, at most 330 px high and never taller
 * than the space above the button less 12 px.
 */
export function popupGeometry(
  anchor: { left: number; top: number },
  viewport: { width: number; height: number },
): PopupGeometry {
  const width = Math.max(0, Math.min(310, viewport.width - 16));
  const left = Math.max(8, Math.min(anchor.left, viewport.width - 8 - width));
  const maxHeight = Math.max(0, Math.min(330, anchor.top - 12));
  const bottom = viewport.height - anchor.top + 6;
  return { left, bottom, width, maxHeight };
}
