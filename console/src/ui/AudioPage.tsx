// The audio page: routing, test tone, listening to another application, offline languages.

import { languageName } from '../lang/languages';
import { preferencesOf } from '../studio/derive';
import { OBS_OUTPUT_ID, type NamedItem, type Snapshot } from '../studio/types';
import type { Loadable } from './context';
import { CloudKeyLink } from './CloudKeyLink';
import { Select } from './Select';

/** Value of the entry standing for a chosen output that is gone; no device id is empty. */
const MISSING = '\u0000missing';

export interface AudioPageProps {
  snap: Snapshot;
  apps: Loadable<NamedItem>;
  send(action: string, extra?: { id?: string; on?: boolean }): void;
  refreshDevices(): void;
  /** Opens the settings section where the cloud key is saved. */
  openCloudSettings(): void;
}

export function AudioPage({ snap, apps, send, refreshDevices, openCloudSettings }: AudioPageProps) {
  const prefs = preferencesOf(snap);
  const source = languageName(prefs.sourceLanguage);
  const target = languageName(prefs.targetLanguage);
  const inputMissing = snap.inputId !== '' && !snap.inputs.some((d) => d.id === snap.inputId);
  const outputMissing = snap.outputId !== '' && !snap.outputs.some((d) => d.id === snap.outputId);
  const outputChosen = snap.outputId !== '' && !outputMissing;
  const hasVirtualMic = snap.outputs.some((o) => o.id !== OBS_OUTPUT_ID);
  const canTest = outputChosen && !snap.testingOutput && !snap.listening && !snap.requesting && snap.muted && snap.queueCount === 0;
  const appKnown = apps.items.some((a) => a.id === snap.peerAppId);
  const showPrepare = snap.preparing || snap.languageStatus === '可下载';

  return (
    <div class="settings">
      <section class="panel" aria-labelledby="routing-title">
        <h2 id="routing-title">音频路由</h2>
        <label class="field">
          <span>实体麦克风</span>
          <Select value={inputMissing ? '' : snap.inputId} onChoose={(id) => send('input', { id })}>
            {(inputMissing || !snap.inputId) && (
              <option value="" disabled>
                请选择可用设备
              </option>
            )}
            {snap.inputs.map((d) => (
              <option value={d.id}>{d.name}</option>
            ))}
          </Select>
        </label>
        <label class="field">
          <span>译音输出</span>
          <Select value={outputMissing ? MISSING : snap.outputId} onChoose={(id) => send('output', { id })}>
            <option value="" disabled>
              选择译音输出
            </option>
            {outputMissing && (
              <option value={MISSING} disabled>
                设备已断开
              </option>
            )}
            {snap.outputs.map((d) => (
              <option value={d.id}>{d.id === OBS_OUTPUT_ID ? d.name : '会议 · ' + d.name}</option>
            ))}
          </Select>
        </label>
        <label class="check">
          <input
            type="checkbox"
            role="switch"
            checked={snap.passthrough}
            aria-describedby="passthrough-hint"
            onChange={(e) => send('passthrough', { on: (e.target as HTMLInputElement).checked })}
          />
          <span>原声直通</span>
        </label>
        <p class="hint" id="passthrough-hint">
          开启后，会议中的人直接听到你的原声；播出译音时原声自动压低，按住说话时原声暂停。
        </p>
        <p class="hint">
          {snap.outputId === OBS_OUTPUT_ID
            ? '在 OBS 的「来源」中添加并启用「TAVQ 译文」。'
            : '在会议软件中选择同一虚拟设备作为麦克风，开始翻译后即可收到译音。'}
        </p>
        {!hasVirtualMic && (
          <button type="button" class="secondary" disabled={snap.listening || snap.testingOutput || snap.queueCount > 0} onClick={() => send('create_virtual_mic')}>
            创建虚拟麦克风
          </button>
        )}
        <div class="actions">
          <button type="button" class="secondary" onClick={refreshDevices}>
            刷新设备
          </button>
          <button type="button" class="secondary" disabled={!canTest} onClick={() => send('test_output')}>
            {snap.testingOutput ? '正在输出测试音…' : '发送测试音'}
          </button>
        </div>
        {outputChosen && <p class="hint">停止收音并静音后，可发送 1 秒测试音，检查所选输出是否收到译音。</p>}
      </section>

      <section class="panel" aria-labelledby="peer-title">
        <h2 id="peer-title">听译对方</h2>
        <p class="hint">
          选择应用后即开始听译，将对方的{target}翻成{source}字幕。首次使用需要允许录制系统音频。
        </p>
        <label class="field">
          <span>收听应用</span>
          <Select value={snap.peerAppId} onChoose={(id) => send('peer', { id })}>
            <option value="">关闭听译</option>
            {snap.peerAppId && !appKnown && <option value={snap.peerAppId}>当前应用</option>}
            {apps.items.map((a) => (
              <option value={a.id}>{a.name}</option>
            ))}
          </Select>
        </label>
        {apps.error && (
          <p class="error-text" role="alert">
            {apps.error}
          </p>
        )}
        {snap.peerStatus && (
          <p class="status-line">
            {snap.peerStatus} · {target} → {source}
          </p>
        )}
      </section>

      <section class="panel" aria-labelledby="offline-title">
        <h2 id="offline-title">离线翻译语言</h2>
        <p>
          {source} → {target} · {snap.languageStatus}
        </p>
        <CloudKeyLink status={snap.languageStatus} open={openCloudSettings} />
        {showPrepare && (
          <button type="button" class="secondary" disabled={snap.preparing || snap.listening || snap.queueCount > 0} onClick={() => send('prepare')}>
            {snap.preparing ? '正在准备…' : '准备翻译语言'}
          </button>
        )}
      </section>
    </div>
  );
}
