// The transcript cards, shared by the studio page and the captions window.

import { memo } from 'preact/compat';
import { languageName } from '../lang/languages';
import { transcriptCards, type TranscriptCard } from '../studio/transcript';
import type { Snapshot } from '../studio/types';

const CardView = memo(function CardView({ card }: { card: TranscriptCard }) {
  const label = card.speaker === 'peer' ? '对方' : '我';
  return (
    <article class={`card ${card.speaker}`} aria-label={label}>
      <header class="card-head">
        <span class="speaker">{label}</span>
        <span class="pair">
          {languageName(card.from)} → {languageName(card.to)}
        </span>
        <span class={card.draft ? 'status live' : 'status'}>{card.status}</span>
      </header>
      {card.line && (
        <>
          <p class="source">{card.line.source}</p>
          {card.line.target && (
            <p class="target" lang={card.line.targetLanguage || undefined}>
              {card.line.target}
            </p>
          )}
          {card.line.reason && <p class="reason">{card.line.reason}</p>}
        </>
      )}
      {card.draft && <p class="draft">{card.draft}</p>}
    </article>
  );
}, (a, b) => sameCard(a.card, b.card));

function sameCard(a: TranscriptCard, b: TranscriptCard): boolean {
  return a.speaker === b.speaker && a.from === b.from && a.to === b.to && a.status === b.status && a.line === b.line && a.draft === b.draft;
}

export function Transcript({ snap }: { snap: Snapshot }) {
  const cards = transcriptCards(snap);
  return (
    // No live region: drafts change too often; finished lines are announced by LineAnnouncer.
    <section class="transcript" aria-label="实时字幕">
      {cards.map((c) => (
        <CardView key={c.speaker} card={c} />
      ))}
    </section>
  );
}
