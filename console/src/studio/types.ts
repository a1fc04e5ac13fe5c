// JSON records exchanged with the desktop shell and the studio library. Member names are
// the wire names; only the members the console reads are listed (the input level and
// the global-mute flag are not shown, so a change of them alone causes no re-render).

export type TalkMode = 'continuous' | 'hold';

export interface GlossaryEntry {
  source: string;
  target: string;
}

export interface StudioPreferences {
  sourceLanguage: string;
  targetLanguage: string;
  voiceId: string;
  glossary: GlossaryEntry[];
  talkMode: TalkMode;
}

export interface LineSnapshot {
  id: string;
  /** Milliseconds since the Unix epoch. */
  created: number;
  source: string;
  target: string;
  /** The delivery label, e.g. "排队中". */
  state: string;
  reason: string;
  speaker: 'me' | 'peer' | string;
  sourceLanguage: string;
  targetLanguage: string;
}

export interface DeviceSnapshot {
  id: string;
  name: string;
}

export interface Snapshot {
  platform?: string;
  preferences?: StudioPreferences | null;
  peerAppId: string;
  peerStatus: string;
  peerDraft: string;
  inputs: DeviceSnapshot[];
  outputs: DeviceSnapshot[];
  inputId: string;
  outputId: string;
  lines: LineSnapshot[];
  listening: boolean;
  requesting: boolean;
  muted: boolean;
  manuallyMuted: boolean;
  testingOutput: boolean;
  draft: string;
  notice: string;
  queueCount: number;
  languageStatus: string;
  preparing: boolean;
  accepted: boolean;
  /** The speaker's own voice is played into the virtual microphone beside the translations. */
  passthrough: boolean;
  /** Added by the shell: the global push-to-talk key is registered. */
  pttHotkey?: boolean;
  /** A key for the cloud recognition and translation engines is saved (false when absent). */
  cloudKey: boolean;
  /** The user prefers the cloud engines over the local ones (false when absent). */
  cloudFirst: boolean;
}

export interface StudioCommand {
  action: string;
  text?: string;
  id?: string;
  preferences?: StudioPreferences;
  language?: string;
  /** "cloud_first": whether the cloud engines come first; "passthrough": the original voice on or off. */
  on?: boolean;
}

/** An entry of "native_voices", `voice_catalog` or "list_apps": id and display name. */
export interface NamedItem {
  id: string;
  name: string;
}

export interface LanguageOption {
  code: string;
  name: string;
  /** Only the cloud serves this language; absent from shells without cloud engines. */
  cloud?: boolean;
}

export interface Consent {
  version: string;
  text: string;
}

export type AccountState = 'unavailable' | 'signed_out' | 'waiting_for_browser' | 'signed_in';

export interface AccountReply {
  state: AccountState;
  account?: { user?: { id?: string; email?: string }; expires_at?: number } | null;
}

export const DEFAULT_PREFERENCES: StudioPreferences = {
  sourceLanguage: 'zh',
  targetLanguage: 'en',
  voiceId: '',
  glossary: [],
  talkMode: 'continuous',
};

/** The language status telling that the language needs the cloud key first. */
export const NEEDS_CLOUD_KEY_STATUS = '需保存百炼 API Key';

/** The OBS output's fixed id among the snapshot's outputs. */
export const OBS_OUTPUT_ID = 'obs:tavq';
