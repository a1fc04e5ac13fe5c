// The control bar at the bottom of every page.

import { useEffect } from 'preact/hooks';
import { isHoldMode, isLocked, listenLabel, muteTool, preferencesOf } from '../studio/derive';
import type { HoldControl } from '../studio/holdControl';
import type { LanguageChange } from '../studio/languageRule';
import type { LanguageOption, NamedItem, Snapshot, TalkMode } from '../studio/types';
import type { Loadable, Page } from './context';
import type { GlossaryState } from './useGlossary';
import type { VoiceLists } from './lists';
import { LanguagePicker } from './LanguagePicker';
import { HoldButton } from './HoldButton';
import { Menu } from './Menu';
import { RadioGroup } from './RadioGroup';
import { BookIcon, EarIcon, GearIcon, MicIcon, MutedIcon, SpeakerIcon, VoiceIcon, WindowIcon } from './icons';

export interface DockProps {
  snap: Snapshot;
  page: Page;
  saving: boolean;
  languages: Loadable<LanguageOption>;
  voices: VoiceLists & { loading: boolean };
  apps: Loadable<NamedItem>;
  glossary: GlossaryState;
  hold: HoldControl;
  send(action: string, extra?: { id?: string }): void;
  openPage(page: Page, section?: string): void;
  openCaptions(): void;
  loadLanguages(): void;
  loadApps(): void;
  changeLanguage(change: LanguageChange): void;
  setVoice(id: string): void;
  setTalkMode(mode: TalkMode): void;
}

/** The caption of the voice menu: the voice's name, "已选音色" for an unknown id, or "默认音色". */
export function voiceCaption(voiceId: string, voices: VoiceLists): string {
  if (!voiceId) return '默认音色';
  return voices.system.concat(voices.cloud).find((v) => v.id === voiceId)?.name ?? '已选音色';
}

export function Dock(props: DockProps) {
  const { snap, page } = props;
  const prefs = preferencesOf(snap);
  const locked = isLocked(snap);
  const hold = isHoldMode(snap);
  const tool = muteTool(snap);
  const onStudio = page === 'studio';
  const prefsDisabled = locked || props.saving;

  // The hold button going away while pressed (talk mode changed) releases push-to-talk.
  useEffect(() => {
    if (!hold) props.hold.set(false);
  }, [hold]);

  const muteClick = () => {
    if (tool.opensAudio) props.openPage('audio');
    else props.send(tool.action);
  };

  const currentInput = snap.inputs.find((d) => d.id === snap.inputId);
  const appKnown = props.apps.items.some((a) => a.id === snap.peerAppId);
  const peerOptions = [{ id: '', label: '关闭听译' }]
    .concat(snap.peerAppId && !appKnown ? [{ id: snap.peerAppId, label: '当前应用' }] : [])
    .concat(props.apps.items.map((a) => ({ id: a.id, label: a.name })));
  const peerCaption = snap.peerAppId ? (props.apps.items.find((a) => a.id === snap.peerAppId)?.name ?? '当前应用') : '关';
  let peerMessage = '';
  if (props.apps.loading) peerMessage = '正在读取应用…';
  else if (props.apps.error) peerMessage = props.apps.error;
  else if (props.apps.loaded && props.apps.items.length === 0) peerMessage = '暂无可听译的应用';

  const voiceOptions = [{ id: '', label: '引擎默认音色' }].concat(
    props.voices.system.concat(props.voices.cloud).map((v) => ({ id: v.id, label: v.name })),
  );

  return (
    <footer class="dock" aria-label="控制栏">
      <div class="dock-left">
        <button
          type="button"
          class={`tool mute${snap.muted ? ' muted' : ''}`}
          title={tool.opensAudio ? tool.title : tool.label}
          aria-label={tool.label}
          onClick={muteClick}
        >
          {snap.muted ? <MutedIcon /> : <SpeakerIcon />}
          <span class="tool-text">{tool.label}</span>
          {tool.passthrough && <span class="tool-mark">原声直通</span>}
        </button>
        {snap.queueCount > 0 && <span class="badge">待处理 {snap.queueCount}</span>}
        {onStudio && (
          <>
            <button type="button" class="tool" aria-label="悬浮窗" title="悬浮窗" onClick={props.openCaptions}>
              <WindowIcon />
              <span class="tool-text">悬浮窗</span>
            </button>
            <button type="button" class="tool" aria-label="设置" title="设置" onClick={() => props.openPage('translation')}>
              <GearIcon />
              <span class="tool-text">设置</span>
            </button>
          </>
        )}
      </div>
      {onStudio && (
        <div class="strip" role="group" aria-label="翻译选项" title={locked ? '结束收音、听译或播出后可切换语言' : undefined}>
          <LanguagePicker
            label="源语言"
            value={prefs.sourceLanguage}
            languages={props.languages}
            onOpen={props.loadLanguages}
            onChoose={(code) => props.changeLanguage({ kind: 'source', code })}
            disabled={prefsDisabled}
          />
          <span class="arrow" aria-hidden="true">→</span>
          <LanguagePicker
            label="目标语言"
            value={prefs.targetLanguage}
            languages={props.languages}
            onOpen={props.loadLanguages}
            onChoose={(code) => props.changeLanguage({ kind: 'target', code })}
            disabled={prefsDisabled}
          />
          <Menu
            label="术语库"
            icon={<BookIcon />}
            caption={props.glossary.active?.name ?? '关'}
            options={[{ id: '', label: '关闭术语库' }].concat(props.glossary.list.map((l) => ({ id: l.id, label: l.name })))}
            value={props.glossary.active?.id ?? ''}
            onChoose={(id) => void props.glossary.apply(props.glossary.list.find((l) => l.id === id) ?? null)}
            extra={{ label: '管理术语库…', onSelect: () => props.openPage('translation', 'glossary') }}
            disabled={prefsDisabled}
          />
          <Menu
            label="播出音色"
            icon={<VoiceIcon />}
            caption={voiceCaption(prefs.voiceId, props.voices)}
            options={voiceOptions}
            value={prefs.voiceId}
            onChoose={props.setVoice}
            message={props.voices.message}
            messageIsError
            extra={{ label: '管理音色…', onSelect: () => props.openPage('translation', 'voice') }}
            disabled={prefsDisabled}
          />
          <Menu
            label="对方听译"
            icon={<EarIcon />}
            caption={peerCaption}
            options={peerOptions}
            value={snap.peerAppId}
            onOpen={props.loadApps}
            onChoose={(id) => props.send('peer', { id })}
            message={peerMessage}
            messageIsError={!props.apps.loading && props.apps.error !== ''}
            disabled={props.saving}
          />
          <RadioGroup<TalkMode>
            className="talk-mode"
            label="收音方式"
            value={prefs.talkMode}
            disabled={prefsDisabled}
            onChoose={props.setTalkMode}
            options={[
              { value: 'continuous', label: '持续翻译' },
              {
                value: 'hold',
                label: (
                  <>
                    按住说话
                    {hold && snap.pttHotkey && <kbd class="keycap">F4</kbd>}
                  </>
                ),
              },
            ]}
          />
        </div>
      )}
      <div class="dock-right">
        <Menu
          label="麦克风"
          className="icon-only"
          align="end"
          icon={<MicIcon />}
          title={currentInput?.name ?? '选择输入设备'}
          options={snap.inputs.map((d) => ({ id: d.id, label: d.name }))}
          value={snap.inputId}
          onChoose={(id) => props.send('input', { id })}
          message={snap.inputs.length === 0 ? '未找到麦克风' : ''}
          extra={{ label: '音频设备…', onSelect: () => props.openPage('audio') }}
          disabled={snap.listening || snap.requesting || snap.testingOutput}
        />
        {hold ? (
          <HoldButton hold={props.hold} listening={snap.listening} pttHotkey={snap.pttHotkey === true} />
        ) : (
          <button
            type="button"
            class={`primary${snap.listening ? ' live' : ''}`}
            disabled={snap.testingOutput}
            onClick={() => props.send('listen')}
          >
            {listenLabel(snap)}
          </button>
        )}
      </div>
    </footer>
  );
}
