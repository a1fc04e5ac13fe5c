// Structural equality of JSON values, and reuse of unchanged parts of a new snapshot so
// that unchanged lines keep their object identity (memoised rows then skip rendering).

import type { Snapshot } from './types';

export function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!sameJson(a[i], b[i])) return false;
    return true;
  }
  if (Array.isArray(b)) return false;
  const ao = a as Record<string, unknown>;
  const bo = b as Record<string, unknown>;
  const keys = Object.keys(ao);
  if (keys.length !== Object.keys(bo).length) return false;
  for (const k of keys) {
    if (!Object.prototype.hasOwnProperty.call(bo, k) || !sameJson(ao[k], bo[k])) return false;
  }
  return true;
}

function reuseList<T extends { id: string }>(prev: T[], next: T[]): T[] {
  if (prev === next) return prev;
  const byId = new Map<string, T>();
  for (const item of prev) byId.set(item.id, item);
  let changed = prev.length !== next.length;
  const out = next.map((item, i) => {
    const old = byId.get(item.id);
    if (old && sameJson(old, item)) {
      if (prev[i] !== old) changed = true;
      return old;
    }
    changed = true;
    return item;
  });
  return changed ? out : prev;
}

/**
 * Returns `prev` itself when `next` carries the same content; otherwise `next` with every
 * unchanged line, device list and the preferences taken over from `prev`.
 */
export function reconcileSnapshot(prev: Snapshot | null, next: Snapshot): Snapshot {
  if (!prev) return next;
  const merged: Snapshot = {
    ...next,
    lines: reuseList(prev.lines, next.lines),
    inputs: reuseList(prev.inputs, next.inputs),
    outputs: reuseList(prev.outputs, next.outputs),
    preferences: sameJson(prev.preferences, next.preferences) ? prev.preferences : next.preferences,
  };
  const keys = Object.keys(merged) as (keyof Snapshot)[];
  if (keys.length === Object.keys(prev).length && keys.every((k) => merged[k] === prev[k] || sameJson(merged[k], prev[k]))) {
    return prev;
  }
  return merged;
}
