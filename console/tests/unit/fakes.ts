// Test doubles: a bridge whose replies the test releases one by one, and snapshots.

import type { Invoke } from '../../src/studio/bridge';
import type { LineSnapshot, Snapshot, StudioPreferences } from '../../src/studio/types';

export interface PendingCall {
  cmd: string;
  args: Record<string, any>;
  resolve(v: unknown): void;
  reject(e: unknown): void;
}

/** A bridge that records every call and answers only when the test says so. */
export function manualBridge() {
  const calls: PendingCall[] = [];
  const invoke: Invoke = (cmd, args = {}) =>
    new Promise((resolve, reject) => {
      calls.push({ cmd, args, resolve, reject });
    });
  const actions = () => calls.filter((c) => c.cmd === 'studio_command').map((c) => c.args.command.action as string);
  return { invoke, calls, actions };
}

export const prefs = (p: Partial<StudioPreferences> = {}): StudioPreferences => ({
  sourceLanguage: 'zh',
  targetLanguage: 'en',
  voiceId: '',
  glossary: [],
  talkMode: 'continuous',
  ...p,
});

export function line(n: number, p: Partial<LineSnapshot> = {}): LineSnapshot {
  return {
    id: `00000000-0000-0000-0000-${String(n).padStart(12, '0')}`,
    created: 1_700_000_000_000 + n * 1000,
    source: `第${n}句原文`,
    target: `line ${n}`,
    state: '已播出',
    reason: '',
    speaker: 'me',
    sourceLanguage: 'zh',
    targetLanguage: 'en',
    ...p,
  };
}

export function snapshot(p: Partial<Snapshot> & Record<string, unknown> = {}): Snapshot & Record<string, unknown> {
  return {
    platform: 'linux',
    preferences: prefs(),
    peerAppId: '',
    peerStatus: '',
    peerDraft: '',
    inputs: [{ id: 'mic-1', name: '内置麦克风' }],
    outputs: [{ id: 'vmic', name: '虚拟麦克风' }],
    inputId: 'mic-1',
    outputId: 'vmic',
    lines: [],
    listening: false,
    requesting: false,
    muted: false,
    manuallyMuted: false,
    testingOutput: false,
    draft: '',
    level: 0,
    notice: '',
    queueCount: 0,
    languageStatus: '已安装',
    preparing: false,
    globalMute: false,
    accepted: true,
    pttHotkey: false,
    cloudKey: false,
    cloudFirst: false,
    passthrough: false,
    ...p,
  };
}

/** Lets pending promise callbacks run. */
export async function flush(times = 5): Promise<void> {
  for (let i = 0; i < times; i++) await Promise.resolve();
}

/** A Storage in memory. */
export function memoryStorage(): Storage {
  const map = new Map<string, string>();
  return {
    get length() {
      return map.size;
    },
    clear: () => map.clear(),
    getItem: (k) => (map.has(k) ? map.get(k)! : null),
    key: (i) => [...map.keys()][i] ?? null,
    removeItem: (k) => void map.delete(k),
    setItem: (k, v) => void map.set(k, String(v)),
  };
}
