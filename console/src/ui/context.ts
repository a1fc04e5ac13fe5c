// What every component of the workbench reaches: the studio link, the bridge and storage.

import { createContext } from 'preact';
import { useContext, useEffect, useState } from 'preact/hooks';
import type { Invoke } from '../studio/bridge';
import type { StudioClient, StudioState } from '../studio/client';

export interface ConsoleEnv {
  client: StudioClient;
  invoke: Invoke;
  storage: Storage;
}

export const EnvContext = createContext<ConsoleEnv | null>(null);

export function useEnv(): ConsoleEnv {
  const env = useContext(EnvContext);
  if (!env) throw new Error('console environment missing');
  return env;
}

/** The client's state; re-renders only when the client reports a change. */
export function useStudioState(client: StudioClient): StudioState {
  const [state, setState] = useState(client.state);
  useEffect(() => {
    setState(client.state);
    return client.subscribe(setState);
  }, [client]);
  return state;
}

export type Page = 'studio' | 'translation' | 'history' | 'audio' | 'account';

/** A list that loads on request: its items, whether it is loading, and its error text. */
export interface Loadable<T> {
  items: T[];
  loading: boolean;
  error: string;
  loaded: boolean;
}

export const EMPTY_LOADABLE: Loadable<never> = { items: [], loading: false, error: '', loaded: false };
