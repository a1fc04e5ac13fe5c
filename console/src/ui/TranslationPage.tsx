// The translation settings page: languages and talk mode, the Alibaba Cloud Model Studio
// key and engine order, voice, MiniMax key, voice cloning and the glossary. Its actions run
// one at a time and report in one status line.

import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText } from '../studio/bridge';
import type { LanguageChange } from '../studio/languageRule';
import type { Consent, LanguageOption, NamedItem, StudioPreferences, TalkMode } from '../studio/types';
import type { ConsoleEnv, Loadable } from './context';
import { GlossarySection } from './GlossarySection';
import { RadioGroup } from './RadioGroup';
import { cloudVoices, type VoiceLists } from './lists';
import type { GlossaryState } from './useGlossary';

export interface TranslationPageProps {
  env: ConsoleEnv;
  prefs: StudioPreferences;
  locked: boolean;
  /** From the snapshot: a cloud key is saved, and the cloud engines come first. */
  cloud: { key: boolean; first: boolean };
  languages: Loadable<LanguageOption>;
  voices: VoiceLists;
  glossary: GlossaryState;
  section?: string;
  setCloudVoices(voices: NamedItem[]): void;
  bumpCatalog(): void;
  changeLanguage(change: LanguageChange): Promise<boolean>;
  setVoice(id: string): Promise<boolean>;
  setTalkMode(mode: TalkMode): Promise<boolean>;
}

function languageOptions(options: LanguageOption[], current: string) {
  const list = options.map((o) => ({ value: o.code, label: `${o.name}（${o.code}）${o.cloud ? ' · 云端' : ''}` }));
  if (!options.some((o) => o.code === current)) list.unshift({ value: current, label: current });
  return list;
}

export function TranslationPage(props: TranslationPageProps) {
  const { env, prefs, locked } = props;
  const [status, setStatus] = useState<{ text: string; error: boolean } | null>(null);
  const [running, setRunning] = useState(false);
  const runningRef = useRef(false);
  const [purpose, setPurpose] = useState<'speech' | 'clone'>('speech');
  const [key, setKey] = useState('');
  const [cloudKey, setCloudKey] = useState('');
  const [consent, setConsent] = useState<Consent | null>(null);
  const [ticked, setTicked] = useState(false);

  useEffect(() => {
    env
      .invoke('voice_consent')
      .then((c) => {
        const v = c as Consent | null;
        if (v && typeof v.version === 'string' && typeof v.text === 'string') setConsent(v);
      })
      .catch((e) => setStatus({ text: errorText(e), error: true }));
  }, []);

  useEffect(() => {
    if (props.section) document.getElementById(`section-${props.section}`)?.scrollIntoView?.({ block: 'start' });
  }, [props.section]);

  /** Runs one action; a second one while it runs is ignored. The action's text is the success report. */
  const runAction = (fn: () => Promise<string | void>) => {
    if (runningRef.current) return;
    runningRef.current = true;
    setRunning(true);
    setStatus(null);
    fn()
      .then((text) => {
        if (text) setStatus({ text, error: false });
      })
      .catch((e) => setStatus({ text: errorText(e), error: true }))
      .finally(() => {
        runningRef.current = false;
        setRunning(false);
      });
  };

  const refreshCloud = () =>
    runAction(async () => {
      props.setCloudVoices(cloudVoices(await env.invoke('voice_refresh')));
      return '云端音色已刷新。';
    });

  const saveKey = () => {
    const trimmed = key.trim();
    if (!trimmed) return;
    runAction(async () => {
      await env.invoke('voice_save_key', { key: trimmed, purpose });
      setKey('');
      return '凭证已保存到系统凭据库。';
    });
  };

  const saveCloudKey = () => {
    const trimmed = cloudKey.trim();
    if (!trimmed) return;
    runAction(async () => {
      await env.invoke('voice_save_key', { key: trimmed, purpose: 'recognition' });
      setCloudKey('');
      return '凭证已保存到系统凭据库。';
    });
  };

  // A refusal comes back as the studio's notice; a failure as the command error.
  const setCloudFirst = (first: boolean) =>
    runAction(async () => void (await env.client.send({ action: 'cloud_first', on: first })));

  const clone = () => {
    if (!consent || !ticked) return;
    const before = prefs.voiceId;
    runAction(async () => {
      const raw = await env.invoke('voice_clone', { consentVersion: consent.version });
      const [voice] = cloudVoices(raw === null ? [] : [raw]);
      if (!voice) return;
      props.bumpCatalog();
      setTicked(false);
      props.setCloudVoices(props.voices.cloud.filter((v) => v.id !== voice.id).concat([voice]));
      const selected = await env.client.savePreferences((cur) => (cur.voiceId === before ? { ...cur, voiceId: voice.id } : null));
      return selected ? `克隆完成，已选用「${voice.name}」。` : '音色已创建，可在音色列表选用。';
    });
  };

  const fieldsOff = locked || running;
  const knownVoice = props.voices.system.concat(props.voices.cloud).some((v) => v.id === prefs.voiceId);

  return (
    <div class="settings">
      {locked && <p class="locked-note">结束当前收音、听译和播出后可修改翻译设置。</p>}
      {status && (
        <p class={status.error ? 'alert' : 'status-line'} role={status.error ? 'alert' : 'status'}>
          {status.text}
        </p>
      )}

      <section class="panel" id="section-language" aria-labelledby="lang-title">
        <h2 id="lang-title" tabIndex={-1}>语言与收音</h2>
        <label class="field">
          <span>我说的语言</span>
          <select value={prefs.sourceLanguage} disabled={fieldsOff} onChange={(e) => runAction(async () => void (await props.changeLanguage({ kind: 'source', code: (e.target as HTMLSelectElement).value })))}>
            {languageOptions(props.languages.items, prefs.sourceLanguage).map((o) => (
              <option value={o.value}>{o.label}</option>
            ))}
          </select>
        </label>
        <label class="field">
          <span>译成的语言</span>
          <select value={prefs.targetLanguage} disabled={fieldsOff} onChange={(e) => runAction(async () => void (await props.changeLanguage({ kind: 'target', code: (e.target as HTMLSelectElement).value })))}>
            {languageOptions(props.languages.items, prefs.targetLanguage).map((o) => (
              <option value={o.value}>{o.label}</option>
            ))}
          </select>
        </label>
        {props.languages.error && (
          <p class="error-text" role="alert">
            {props.languages.error}
          </p>
        )}
        <button type="button" class="secondary" disabled={fieldsOff} onClick={() => runAction(async () => void (await props.changeLanguage({ kind: 'swap' })))}>
          交换语言
        </button>
        <label class="field">
          <span>收音方式</span>
          <select value={prefs.talkMode} disabled={fieldsOff} onChange={(e) => runAction(async () => void (await props.setTalkMode((e.target as HTMLSelectElement).value as TalkMode)))}>
            <option value="continuous">持续翻译</option>
            <option value="hold">按住说话</option>
          </select>
        </label>
      </section>

      <section class="panel" id="section-cloud" aria-labelledby="cloud-title">
        <h2 id="cloud-title" tabIndex={-1}>阿里云百炼（中文识别与云端翻译）</h2>
        <label class="field">
          <span>百炼 API Key</span>
          <input
            type="password"
            autoComplete="off"
            aria-label="百炼 API Key"
            value={cloudKey}
            onInput={(e) => setCloudKey((e.target as HTMLInputElement).value)}
          />
        </label>
        <button type="button" class="primary-soft" disabled={running || cloudKey.trim() === ''} onClick={saveCloudKey}>
          保存百炼 API Key
        </button>
        {props.cloud.key && (
          <div class="field">
            <span aria-hidden="true">识别与翻译</span>
            <RadioGroup<'local' | 'cloud'>
              className="segmented"
              label="识别与翻译"
              value={props.cloud.first ? 'cloud' : 'local'}
              disabled={fieldsOff}
              onChoose={(v) => setCloudFirst(v === 'cloud')}
              options={[
                { value: 'local', label: '本机优先' },
                { value: 'cloud', label: '云端优先' },
              ]}
            />
          </div>
        )}
      </section>

      <section class="panel" id="section-voice" aria-labelledby="voice-title">
        <h2 id="voice-title" tabIndex={-1}>播出音色</h2>
        <label class="field">
          <span>音色</span>
          <select value={prefs.voiceId} disabled={fieldsOff} onChange={(e) => runAction(async () => void (await props.setVoice((e.target as HTMLSelectElement).value)))}>
            <option value="">引擎默认音色</option>
            {prefs.voiceId && !knownVoice && <option value={prefs.voiceId}>{prefs.voiceId}</option>}
            <optgroup label="系统音色">
              {props.voices.system.map((v) => (
                <option value={v.id}>{v.name}</option>
              ))}
            </optgroup>
            <optgroup label="MiniMax 云端音色">
              {props.voices.cloud.map((v) => (
                <option value={v.id}>{v.name}</option>
              ))}
            </optgroup>
          </select>
        </label>
        {props.voices.message && (
          <p class="error-text" role="alert">
            {props.voices.message}
          </p>
        )}
        <button type="button" class="secondary" disabled={running} onClick={refreshCloud}>
          刷新云端音色
        </button>
      </section>

      <section class="panel" id="section-key" aria-labelledby="key-title">
        <h2 id="key-title" tabIndex={-1}>配置 MiniMax 凭证</h2>
        <label class="field">
          <span>用途</span>
          <select value={purpose} onChange={(e) => setPurpose((e.target as HTMLSelectElement).value as 'speech' | 'clone')}>
            <option value="speech">语音合成</option>
            <option value="clone">声音克隆（按量付费）</option>
          </select>
        </label>
        <label class="field">
          <span>API Key</span>
          <input type="password" autoComplete="off" value={key} onInput={(e) => setKey((e.target as HTMLInputElement).value)} />
        </label>
        <button type="button" class="primary-soft" disabled={running || key.trim() === ''} onClick={saveKey}>
          保存 MiniMax 凭证
        </button>
      </section>

      <section class="panel" id="section-clone" aria-labelledby="clone-title">
        <h2 id="clone-title" tabIndex={-1}>克隆声音</h2>
        <p class="hint">选择 10 秒至 5 分钟、最大 20 MB 的 WAV 录音，交给 MiniMax 创建音色。创建后可用于译音播出。</p>
        <label class="check">
          <input type="checkbox" checked={ticked} disabled={!consent} onChange={(e) => setTicked((e.target as HTMLInputElement).checked)} />
          <span>{consent?.text ?? ''}</span>
        </label>
        <button type="button" class="primary-soft" disabled={running || !consent || !ticked} onClick={clone}>
          选择录音并克隆
        </button>
      </section>

      <GlossarySection glossary={props.glossary} disabled={fieldsOff} runAction={runAction} confirm={(t) => window.confirm(t)} />
    </div>
  );
}
