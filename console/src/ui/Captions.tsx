// The captions window: only the transcript cards, or one status line.

import { useEffect } from 'preact/hooks';
import { hasTranscript } from '../studio/transcript';
import type { StudioClient } from '../studio/client';
import { useStudioState } from './context';
import { LineAnnouncer } from './LineAnnouncer';
import { Transcript } from './Transcript';
import { StaleLine } from './StaleLine';

export function Captions({ client }: { client: StudioClient }) {
  const state = useStudioState(client);
  useEffect(() => {
    client.start();
    return () => client.stop();
  }, [client]);
  const snap = state.snapshot;
  return (
    <div class={state.stale ? 'captions stale' : 'captions'}>
      {state.stale && <StaleLine />}
      {snap && <LineAnnouncer lines={snap.lines} />}
      {snap && hasTranscript(snap) ? (
        <Transcript snap={snap} />
      ) : (
        <p class="captions-status" role="status">
          {!state.firstReplySeen && state.commandError ? state.commandError : '等待实时字幕…'}
        </p>
      )}
    </div>
  );
}
