// Turns a studio reply into a complete Snapshot: a member that is missing or of the wrong
// type takes its empty value, so rendering never meets undefined.

import type { DeviceSnapshot, LineSnapshot, Snapshot, StudioPreferences } from './types';

const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const bool = (v: unknown): boolean => v === true;
const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

function devices(v: unknown): DeviceSnapshot[] {
  if (!Array.isArray(v)) return [];
  return v.filter(isObject).map((d) => ({ id: str(d.id), name: str(d.name) }));
}

function lines(v: unknown): LineSnapshot[] {
  if (!Array.isArray(v)) return [];
  return v.filter(isObject).map((l) => ({
    id: str(l.id),
    created: num(l.created),
    source: str(l.source),
    target: str(l.target),
    state: str(l.state),
    reason: str(l.reason),
    speaker: str(l.speaker),
    sourceLanguage: str(l.sourceLanguage),
    targetLanguage: str(l.targetLanguage),
  }));
}

export function readPreferences(v: unknown): StudioPreferences | null {
  if (!isObject(v)) return null;
  if (typeof v.sourceLanguage !== 'string' || typeof v.targetLanguage !== 'string') return null;
  const glossary = Array.isArray(v.glossary)
    ? v.glossary.filter(isObject).map((e) => ({ source: str(e.source), target: str(e.target) }))
    : [];
  return {
    sourceLanguage: v.sourceLanguage,
    targetLanguage: v.targetLanguage,
    voiceId: str(v.voiceId),
    glossary,
    talkMode: v.talkMode === 'hold' ? 'hold' : 'continuous',
  };
}

/** Null when the reply is not a snapshot object at all. */
export function normalizeSnapshot(v: unknown): Snapshot | null {
  if (!isObject(v)) return null;
  const snap: Snapshot = {
    platform: typeof v.platform === 'string' ? v.platform : undefined,
    preferences: readPreferences(v.preferences),
    peerAppId: str(v.peerAppId),
    peerStatus: str(v.peerStatus),
    peerDraft: str(v.peerDraft),
    inputs: devices(v.inputs),
    outputs: devices(v.outputs),
    inputId: str(v.inputId),
    outputId: str(v.outputId),
    lines: lines(v.lines),
    listening: bool(v.listening),
    requesting: bool(v.requesting),
    muted: bool(v.muted),
    manuallyMuted: bool(v.manuallyMuted),
    testingOutput: bool(v.testingOutput),
    draft: str(v.draft),
    notice: str(v.notice),
    queueCount: num(v.queueCount),
    languageStatus: str(v.languageStatus),
    preparing: bool(v.preparing),
    accepted: bool(v.accepted),
    passthrough: bool(v.passthrough),
    pttHotkey: bool(v.pttHotkey),
    cloudKey: bool(v.cloudKey),
    cloudFirst: bool(v.cloudFirst),
  };
  return snap;
}
