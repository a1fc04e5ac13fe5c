// The transcript's cards, shared by the studio page and the captions window: the newest own
// line with the live draft, and the newest line of the other party with its draft.

import { preferencesOf } from './derive';
import type { LineSnapshot, Snapshot } from './types';

export interface TranscriptCard {
  speaker: 'me' | 'peer';
  from: string;
  to: string;
  /** "识别中" while a draft exists, else the line's delivery state. */
  status: string;
  /** The line whose texts are shown; null when hidden or absent. */
  line: LineSnapshot | null;
  draft: string;
}

function newest(lines: LineSnapshot[], peer: boolean): LineSnapshot | null {
  for (let i = lines.length - 1; i >= 0; i--) {
    if ((lines[i].speaker === 'peer') === peer) return lines[i];
  }
  return null;
}

function card(speaker: 'me' | 'peer', line: LineSnapshot | null, draft: string, from: string, to: string): TranscriptCard | null {
  if (!line && !draft) return null;
  if (draft) {
    const sameLanguages = line !== null && line.sourceLanguage === from && line.targetLanguage === to;
    return { speaker, from, to, status: '识别中', line: sameLanguages ? line : null, draft };
  }
  return {
    speaker,
    from: line!.sourceLanguage || from,
    to: line!.targetLanguage || to,
    status: line!.state,
    line,
    draft: '',
  };
}

export function transcriptCards(snap: Snapshot): TranscriptCard[] {
  const prefs = preferencesOf(snap);
  const own = card('me', newest(snap.lines, false), snap.draft, prefs.sourceLanguage, prefs.targetLanguage);
  const peer = card('peer', newest(snap.lines, true), snap.peerDraft, prefs.targetLanguage, prefs.sourceLanguage);
  return [own, peer].filter((c): c is TranscriptCard => c !== null);
}

export function hasTranscript(snap: Snapshot): boolean {
  return snap.lines.length > 0 || snap.draft !== '' || snap.peerDraft !== '';
}
