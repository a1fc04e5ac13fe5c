// Scripted studio states for the page tests and the benchmark.

export const basePreferences = { sourceLanguage: 'zh', targetLanguage: 'en', voiceId: '', glossary: [], talkMode: 'continuous' };

const STATES = ['已播出', '已出字幕', '已暂缓', '播出中'];

export function lines(count) {
  const out = [];
  for (let i = 0; i < count; i++) {
    const peer = i % 5 === 4;
    const state = STATES[i % STATES.length];
    out.push({
      id: `5A1C0000-0000-4000-8000-${String(i).padStart(12, '0')}`,
      created: 1_765_000_000_000 + i * 4000,
      source: peer ? `Could you confirm the lead time for order ${i}?` : `第 ${i} 句：这批货的起订量是五百件，交货期大约两周。`,
      target: peer ? `你能确认第 ${i} 号订单的交货期吗？` : `Line ${i}: the minimum order quantity is five hundred pieces, lead time about two weeks.`,
      state,
      reason: state === '已暂缓' ? '无法合成语音，请检查输出设备。' : '',
      speaker: peer ? 'peer' : 'me',
      sourceLanguage: peer ? 'en' : 'zh',
      targetLanguage: peer ? 'zh' : 'en',
    });
  }
  return out;
}

export function snapshot(extra = {}) {
  return {
    platform: 'linux',
    preferences: basePreferences,
    peerAppId: '',
    peerStatus: '',
    peerDraft: '',
    inputs: [{ id: 'alsa_input.usb', name: 'USB 麦克风' }],
    outputs: [{ id: 'corvantine_vmic', name: '枢澜虚拟麦克风' }],
    inputId: 'alsa_input.usb',
    outputId: 'corvantine_vmic',
    lines: [],
    listening: false,
    requesting: false,
    muted: false,
    manuallyMuted: false,
    testingOutput: false,
    draft: '',
    level: 0,
    notice: '',
    queueCount: 0,
    languageStatus: '已安装',
    preparing: false,
    globalMute: true,
    passthrough: false,
    accepted: true,
    pttHotkey: false,
    ...extra,
  };
}

/** A running session: the user's line being spoken and the other party's line captioned. */
export function liveSession(count = 6) {
  return snapshot({
    lines: lines(count),
    listening: true,
    peerAppId: '4242',
    peerStatus: '正在听译',
    draft: '我们下周可以安排样品',
    queueCount: 1,
  });
}
