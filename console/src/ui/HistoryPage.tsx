// The session history: every kept line, newest first.

import { memo } from 'preact/compat';
import type { LineSnapshot } from '../studio/types';

const timeFormat = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit', second: '2-digit' });

const HistoryRow = memo(function HistoryRow({ line }: { line: LineSnapshot }) {
  const peer = line.speaker === 'peer';
  const targetLanguage = line.targetLanguage || (peer ? 'zh' : 'en');
  return (
    <li class="history-row">
      <div class="history-meta">
        {peer ? '对方' : '我'} · <time>{timeFormat.format(new Date(line.created))}</time>
        <span class="status">{line.state}</span>
      </div>
      <p class="source">{line.source}</p>
      {line.target && (
        <p class="target" lang={targetLanguage}>
          <span class="lang-tag">{targetLanguage}</span> {line.target}
        </p>
      )}
      {line.reason && <p class="reason">{line.reason}</p>}
    </li>
  );
});

export function HistoryPage({ lines }: { lines: LineSnapshot[] }) {
  if (lines.length === 0) {
    return (
      <div class="empty">
        <h2>暂无会话记录</h2>
        <p>开始翻译后可查看原文和译文。</p>
      </div>
    );
  }
  const rows = [];
  for (let i = lines.length - 1; i >= 0; i--) rows.push(<HistoryRow key={lines[i].id} line={lines[i]} />);
  return (
    <ol class="history" aria-label="会话记录">
      {rows}
    </ol>
  );
}
