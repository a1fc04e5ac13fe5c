// What screen readers hear of a running session: each line once, when it is finished
// (translated, or held with a reason). Drafts change many times a second and are never
// announced; the cards that show them are no live region.

import { useEffect, useRef, useState } from 'preact/hooks';
import type { LineSnapshot } from '../studio/types';

/** How many announcements the hidden log keeps; older ones have been read already. */
const KEPT = 5;

const finished = (l: LineSnapshot) => l.target !== '' || l.reason !== '';

export function announcement(l: LineSnapshot): string {
  let text = `${l.speaker === 'peer' ? '对方' : '我'}：${l.source}`;
  if (l.target) text += `。译文：${l.target}`;
  if (l.reason) text += `。${l.reason}`;
  return text;
}

/** Lines already present when the view opens count as read. */
export function LineAnnouncer({ lines }: { lines: LineSnapshot[] }) {
  const seen = useRef<Set<string> | null>(null);
  if (seen.current === null) seen.current = new Set(lines.filter(finished).map((l) => l.id));
  const [log, setLog] = useState<{ id: string; text: string }[]>([]);

  useEffect(() => {
    const fresh = lines.filter((l) => finished(l) && !seen.current!.has(l.id));
    if (fresh.length === 0) return;
    for (const l of fresh) seen.current!.add(l.id);
    setLog((old) => old.concat(fresh.map((l) => ({ id: l.id, text: announcement(l) }))).slice(-KEPT));
  }, [lines]);

  return (
    <div class="sr-only" role="log" aria-live="polite" aria-label="已完成的句子">
      {log.map((entry) => (
        <p key={entry.id}>{entry.text}</p>
      ))}
    </div>
  );
}
