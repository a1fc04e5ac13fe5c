// The captions window: only the transcript cards, or one status line.

import { useEffect } from 'preact/hooks';
import { hasTranscript } from '../studio/transcript';
import type { StudioClient } from '../studio/client';
import { useStudioState } from './context';
import { LineAnnouncer } from './LineAnnouncer';
import { Transcript } from './Transcript';
import { StaleLine } from './StaleLine';
import { useFollowEnd } from './followEnd';

export function Captions({ client }: { client: StudioClient }) {
  const state = useStudioState(client);
  useEffect(() => {
    client.start();
    return () => client.stop();
  }, [client]);
  const snap = state.snapshot;
  // The newest text is at the end of the last card: keep it in view.
  const view = useFollowEnd<HTMLDivElement>();
  return (
    <div class={state.stale ? 'captions stale' : 'captions'} ref={view}>
      {state.stale && <StaleLine />}
      {snap && <LineAnnouncer lines={snap.lines} />}
      {snap && hasTranscript(snap) ? (
        <Transcript snap={snap} />
      ) : (
        <StatusLine error={!state.firstReplySeen ? state.commandError : ''} />
      )}
    </div>
  );
}

/** The poll error before the first reply (an alert), else the waiting line. */
function StatusLine({ error }: { error: string }) {
  return error ? (
    <p class="captions-status" role="alert" key="alert">
      {error}
    </p>
  ) : (
    <p class="captions-status" role="status" key="status">
      等待实时字幕…
    </p>
  );
}
