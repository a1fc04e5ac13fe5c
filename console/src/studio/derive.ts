// Flags and captions derived from a snapshot on every render.

import type { Snapshot, StudioPreferences } from './types';
import { DEFAULT_PREFERENCES, OBS_OUTPUT_ID } from './types';

export function preferencesOf(snap: Snapshot | null): StudioPreferences {
  return snap?.preferences ?? DEFAULT_PREFERENCES;
}

export function isHoldMode(snap: Snapshot | null): boolean {
  return preferencesOf(snap).talkMode === 'hold';
}

/** While locked, languages, glossary, voice and talk mode cannot change. */
export function isLocked(snap: Snapshot | null): boolean {
  if (!snap) return false;
  return snap.listening || snap.requesting || snap.peerStatus !== '' || snap.testingOutput || snap.queueCount > 0 || snap.preparing;
}

export type MuteTool = ({ opensAudio: true; label: string; title: string } | { opensAudio: false; label: string; action: 'mute' | 'unmute' }) & {
  /** "原声直通" is shown beside the output: the original voice goes into the chosen virtual microphone. */
  passthrough: boolean;
};

/** The dock's mute tool: its label and what a click does. */
export function muteTool(snap: Snapshot): MuteTool {
  const testing = snap.testingOutput;
  const output = snap.outputs.find((o) => o.id === snap.outputId);
  let label: string;
  if (testing) label = '停止测试音';
  else if (snap.muted) {
    if (output && snap.manuallyMuted) label = '恢复译音';
    else if (output) label = output.name;
    else if (snap.outputId) label = '输出设备已断开';
    else label = '选择译音输出';
  } else label = '立即静音';
  const passthrough = passthroughApplies(snap);
  if (!testing && snap.muted && (!output || !snap.manuallyMuted)) {
    return { opensAudio: true, label, title: '选择译音输出设备', passthrough };
  }
  return { opensAudio: false, label, action: snap.muted && !testing ? 'unmute' : 'mute', passthrough };
}

/** Passthrough is on and a virtual microphone (never OBS) is the chosen, present output. */
export function passthroughApplies(snap: Snapshot): boolean {
  return snap.passthrough && snap.outputId !== OBS_OUTPUT_ID && snap.outputs.some((o) => o.id === snap.outputId);
}

export function listenLabel(snap: Snapshot): string {
  if (snap.requesting) return '取消授权等待';
  if (snap.listening) return '停止翻译';
  return '开始翻译';
}
