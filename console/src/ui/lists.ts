// Loading of the lists the controls offer: languages, voices, listenable applications.

import { errorText } from '../studio/bridge';
import type { ConsoleEnv } from './context';
import type { LanguageOption, NamedItem } from '../studio/types';

function namedItems(v: unknown): NamedItem[] {
  if (!Array.isArray(v)) return [];
  return v
    .filter((x) => typeof x === 'object' && x !== null && typeof x.id === 'string')
    .map((x) => ({ id: x.id as string, name: typeof x.name === 'string' ? x.name : (x.id as string) }));
}

export async function loadLanguages(env: ConsoleEnv): Promise<LanguageOption[]> {
  const reply = await env.client.request({ action: 'language_options' });
  if (!Array.isArray(reply)) return [];
  return reply
    .filter((x) => typeof x === 'object' && x !== null && typeof x.code === 'string')
    .map((x) => ({ code: x.code as string, name: typeof x.name === 'string' ? x.name : (x.code as string), cloud: x.cloud === true }));
}

export async function loadApps(env: ConsoleEnv): Promise<NamedItem[]> {
  return namedItems(await env.client.request({ action: 'list_apps' }));
}

export async function loadSystemVoices(env: ConsoleEnv, language: string): Promise<NamedItem[]> {
  return namedItems(await env.client.request({ action: 'native_voices', language }));
}

/** The cloud catalogue; its ids are voice ids already ("minimax:" + the service's id). */
export function cloudVoices(v: unknown): NamedItem[] {
  return namedItems(v);
}

export interface VoiceLists {
  system: NamedItem[];
  cloud: NamedItem[];
  /** The failures' texts joined by a space. */
  message: string;
}

/** System voices for the language and the cloud catalogue, requested together. */
export async function loadVoices(env: ConsoleEnv, language: string): Promise<VoiceLists> {
  const [sys, cloud] = await Promise.allSettled([loadSystemVoices(env, language), env.invoke('voice_catalog')]);
  const errors: string[] = [];
  if (sys.status === 'rejected') errors.push(errorText(sys.reason));
  if (cloud.status === 'rejected') errors.push(errorText(cloud.reason));
  return {
    system: sys.status === 'fulfilled' ? sys.value : [],
    cloud: cloud.status === 'fulfilled' ? cloudVoices(cloud.value) : [],
    message: errors.join(' '),
  };
}
