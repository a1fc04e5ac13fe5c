import { act, cleanup, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { StudioClient } from '../../src/studio/client';
import { Captions } from '../../src/ui/Captions';
import { EnvContext } from '../../src/ui/context';
import { Workbench } from '../../src/ui/Workbench';
import { line, manualBridge, memoryStorage, snapshot } from './fakes';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const STALE = '连接中断，正在重试…';

it.each(['workbench', 'captions'])('the %s shows a hung shell as stale until answers come back', async (view) => {
  const bridge = manualBridge();
  const client = new StudioClient(bridge.invoke);
  const env = { client, invoke: bridge.invoke, storage: memoryStorage() };
  render(
    view === 'captions' ? (
      <Captions client={client} />
    ) : (
      <EnvContext.Provider value={env}>
        <Workbench env={env} />
      </EnvContext.Provider>
    ),
  );
  const polls = () => bridge.calls.filter((c) => c.cmd === 'studio_command' && c.args.command.action === 'snapshot');
  // Everything but polls is answered at once; polls only when the test says so.
  const answerOthers = () => {
    for (const c of bridge.calls) if (!(c.cmd === 'studio_command' && c.args.command.action === 'snapshot')) c.resolve([]);
  };
  const advance = (ms: number) =>
    act(async () => {
      answerOthers();
      await vi.advanceTimersByTimeAsync(ms);
      answerOthers();
    });
  polls()[0].resolve(snapshot({ lines: [line(1)] }));
  await advance(200);
  expect(screen.queryByText(STALE)).toBeNull();
  const hung = polls().length;
  await advance(2900);
  expect(screen.queryByText(STALE)).toBeNull();
  await advance(300);
  expect(screen.getByRole('alert').textContent).toBe(STALE);
  expect(polls().length).toBe(hung + 1);
  polls().at(-1)!.resolve(snapshot({ lines: [line(1)] }));
  await advance(0);
  expect(screen.queryByText(STALE)).toBeNull();
  client.stop();
});
