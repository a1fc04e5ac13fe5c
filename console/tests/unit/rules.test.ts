// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { changeLanguages, type LanguageChange } from '../../src/studio/languageRule';
import {
  activeLibrary,
  checkDraft,
  listLibraries,
  presetsFor,
  readLibraries,
  REFUSE_DUPLICATE,
  REFUSE_INCOMPLETE,
  REFUSE_SAME_NAME,
  storageKey,
} from '../../src/glossary/library';
import { filterLanguages, flagFor, fold, moveActive, popupGeometry, rankLanguages } from '../../src/lang/languages';
import { muteTool } from '../../src/studio/derive';
import { transcriptCards } from '../../src/studio/transcript';
import { line, memoryStorage, prefs, snapshot } from './fakes';

describe('language change rule', () => {
  const glossaries: Record<string, { source: string; target: string }[]> = {
    'en.zh': [{ source: 'lead time', target: '交货期' }],
  };
  const glossaryFor = (s: string, t: string) => glossaries[`${s}.${t}`] ?? [];
  const base = prefs({ voiceId: 'system:zh-voice', glossary: [{ source: '起订量', target: 'minimum order quantity' }] });

  it.each<[string, LanguageChange, Partial<ReturnType<typeof prefs>> | null]>([
    ['source = current target swaps the pair', { kind: 'source', code: 'en' }, { sourceLanguage: 'en', targetLanguage: 'zh', voiceId: '', glossary: glossaries['en.zh'] }],
    ['target = current source swaps the pair', { kind: 'target', code: 'zh' }, { sourceLanguage: 'en', targetLanguage: 'zh', voiceId: '' }],
    ['swap button', { kind: 'swap' }, { sourceLanguage: 'en', targetLanguage: 'zh', voiceId: '' }],
    ['new source keeps the target and the system voice', { kind: 'source', code: 'ja' }, { sourceLanguage: 'ja', targetLanguage: 'en', voiceId: 'system:zh-voice', glossary: [] }],
    ['new target clears a system voice', { kind: 'target', code: 'fr' }, { sourceLanguage: 'zh', targetLanguage: 'fr', voiceId: '', glossary: [] }],
    ['choosing the current source changes nothing', { kind: 'source', code: 'zh' }, null],
    ['choosing the current target changes nothing', { kind: 'target', code: 'en' }, null],
  ])('%s', (_name, change, expected) => {
    const result = changeLanguages(base, change, glossaryFor);
    if (expected === null) expect(result).toBeNull();
    else expect(result).toMatchObject({ talkMode: 'continuous', ...expected });
  });

  it('keeps a cloud voice when the target changes', () => {
    const cloud = prefs({ voiceId: 'minimax:presenter_male' });
    expect(changeLanguages(cloud, { kind: 'target', code: 'de' }, glossaryFor)?.voiceId).toBe('minimax:presenter_male');
  });
});

describe('glossary libraries', () => {
  const others = [{ id: 'a', name: '办公', terms: [{ source: '行动项', target: 'action item' }] }];
  it.each([
    ['empty name', { id: 'n', name: '  ', rows: [{ source: 'a', target: 'b' }] }, REFUSE_INCOMPLETE],
    ['no rows', { id: 'n', name: '新库', rows: [] }, REFUSE_INCOMPLETE],
    ['a row with an empty side', { id: 'n', name: '新库', rows: [{ source: 'a', target: ' ' }] }, REFUSE_INCOMPLETE],
    ['same name as another library', { id: 'n', name: ' 办公 ', rows: [{ source: 'a', target: 'b' }] }, REFUSE_SAME_NAME],
    ['sources differing only in case', { id: 'n', name: '新库', rows: [{ source: 'Owner', target: '负责人' }, { source: 'owner ', target: '所有者' }] }, REFUSE_DUPLICATE],
    ['targets differing only in case', { id: 'n', name: '新库', rows: [{ source: '甲', target: 'Lead' }, { source: '乙', target: 'lead' }] }, REFUSE_DUPLICATE],
  ])('refuses %s', (_name, draft, error) => {
    expect(checkDraft(draft, others)).toEqual({ error });
  });

  it('accepts a trimmed library, also when it keeps its own name', () => {
    expect(checkDraft({ id: 'a', name: ' 办公 ', rows: [{ source: ' 行动项 ', target: 'action item ' }] }, others)).toEqual({
      library: { id: 'a', name: '办公', terms: [{ source: '行动项', target: 'action item' }] },
    });
  });

  it('drops malformed stored entries and reads bad JSON as empty', () => {
    const storage = memoryStorage();
    storage.setItem(storageKey('zh', 'en'), JSON.stringify([
      { id: 'ok', name: '好', terms: [{ source: 'a', target: 'b' }] },
      { id: 1, name: 'x', terms: [] },
      { id: 'bad-terms', name: 'y', terms: [{ source: 'a' }] },
      'text',
    ]));
    expect(readLibraries(storage, 'zh', 'en').map((l) => l.id)).toEqual(['ok']);
    storage.setItem(storageKey('zh', 'en'), '{not json');
    expect(readLibraries(storage, 'zh', 'en')).toEqual([]);
  });

  it('offers presets for zh→en, reversed for en→zh, none elsewhere', () => {
    expect(presetsFor('zh', 'en')[0]).toEqual({ id: 'preset-外贸直播', name: '外贸直播', terms: [
      { source: '起订量', target: 'minimum order quantity' }, { source: '交货期', target: 'lead time' }, { source: '样品费', target: 'sample fee' },
    ] });
    expect(presetsFor('en', 'zh')[2].terms[0]).toEqual({ source: 'team fight', target: '团战' });
    expect(presetsFor('zh', 'ja')).toEqual([]);
  });

  it('lists stored, unstored presets and a stand-in for an unmatched glossary; picks the active one', () => {
    const stored = [{ id: 'preset-办公', name: '办公', terms: presetsFor('zh', 'en')[1].terms }, { id: 'copy', name: '副本', terms: presetsFor('zh', 'en')[1].terms }];
    const list = listLibraries(stored, presetsFor('zh', 'en'), [{ source: '甲', target: 'A' }]);
    expect(list.map((l) => l.id)).toEqual(['preset-办公', 'copy', 'preset-外贸直播', 'preset-游戏', 'active']);
    const office = presetsFor('zh', 'en')[1].terms;
    expect(activeLibrary(list, office, 'copy')?.id).toBe('copy');
    expect(activeLibrary(list, office, '')?.id).toBe('preset-办公');
    expect(activeLibrary(list, [], 'copy')).toBeNull();
  });
});

describe('language picker', () => {
  const options = ['ko', 'zh', 'es', 'ca', 'en', 'fr'].map((code) => ({ code, name: code + '名' }));

  it('ranks the fixed codes first, the rest in the studio order', () => {
    expect(rankLanguages(options).map((o) => o.code)).toEqual(['en', 'fr', 'es', 'zh', 'ko', 'ca']);
  });

  it.each([
    ['Français', 'francais'],
    ['Ｅｓｐａñｏｌ', 'espanol'],
    ['ČEŠTINA', 'cestina'],
  ])('folds %s', (text, folded) => expect(fold(text)).toBe(folded));

  it.each([
    ['francais', ['fr']],
    ['ESPAÑOL', ['es']],
    ['中文', ['zh']],
    ['spanish', ['es']],
    ['cat', ['ca']],
    ['xyz', []],
  ])('finds %s', (query, codes) => expect(filterLanguages(options, query).map((o) => o.code)).toEqual(codes));

  it.each([
    [-1, 1, 0], [-1, -1, 5], [0, -1, 0], [5, 1, 5], [2, 1, 3], [2, -1, 1],
  ] as const)('from %i, step %i → %i', (from, step, to) => expect(moveActive(from, 6, step)).toBe(to));

  it.each([
    ['en', '🇺🇸'], ['zh', '🇨🇳'], ['zh-Hant', '🇹🇼'], ['pt', '🇧🇷'], ['es-419', '🌐'], ['not a tag!', '🌐'],
  ])('flag of %s', (code, flag) => expect(flagFor(code)).toBe(flag));

  it.each([
    [{ left: 500, top: 700 }, { width: 1130, height: 740 }, { left: 500, width: 310, maxHeight: 330 }],
    [{ left: 900, top: 700 }, { width: 1130, height: 740 }, { left: 812, width: 310, maxHeight: 330 }],
    [{ left: 2, top: 200 }, { width: 300, height: 240 }, { left: 8, width: 284, maxHeight: 188 }],
  ])('popup at %o in %o', (anchor, viewport, expected) => expect(popupGeometry(anchor, viewport)).toMatchObject(expected));
});

describe('dock mute tool', () => {
  const out = [{ id: 'vmic', name: '会议麦' }];
  it.each([
    [{ testingOutput: true, muted: true }, '停止测试音', 'mute'],
    [{ muted: true, manuallyMuted: true }, '恢复译音', 'unmute'],
    [{ muted: true, manuallyMuted: false }, '会议麦', 'audio'],
    [{ muted: true, outputId: 'gone', manuallyMuted: true }, '输出设备已断开', 'audio'],
    [{ muted: true, outputId: '' }, '选择译音输出', 'audio'],
    [{ muted: false }, '立即静音', 'mute'],
  ])('%o → %s', (p, label, does) => {
    const tool = muteTool(snapshot({ outputs: out, outputId: 'vmic', ...p }));
    expect(tool.label).toBe(label);
    expect(tool.opensAudio ? 'audio' : tool.action).toBe(does);
  });

  it.each([
    [{ passthrough: true }, true],
    [{ passthrough: true, muted: false }, true],
    [{ passthrough: false }, false],
    [{ passthrough: true, outputId: 'gone' }, false],
    [{ passthrough: true, outputs: [{ id: 'obs:tavq', name: 'OBS 直播 · TAVQ 译文' }], outputId: 'obs:tavq' }, false],
  ])('passthrough mark for %o: %s', (p, marked) => {
    expect(muteTool(snapshot({ outputs: out, outputId: 'vmic', muted: true, ...p })).passthrough).toBe(marked);
  });
});

describe('transcript cards', () => {
  it('shows the newest line of each speaker, the user first', () => {
    const cards = transcriptCards(snapshot({ lines: [line(1, { speaker: 'peer', sourceLanguage: 'en', targetLanguage: 'zh' }), line(2), line(3)] }));
    expect(cards.map((c) => [c.speaker, c.line?.id.slice(-1), c.from, c.to, c.status])).toEqual([
      ['me', '3', 'zh', 'en', '已播出'],
      ['peer', '1', 'en', 'zh', '已播出'],
    ]);
  });

  it('hides a line of another pair while a draft is recognised, and shows only the other party when only it speaks', () => {
    const withDraft = transcriptCards(snapshot({ draft: '你好', lines: [line(1, { sourceLanguage: 'ja', targetLanguage: 'en' })] }));
    expect(withDraft).toEqual([{ speaker: 'me', from: 'zh', to: 'en', status: '识别中', line: null, draft: '你好' }]);
    const peerOnly = transcriptCards(snapshot({ peerDraft: 'hello' }));
    expect(peerOnly.map((c) => [c.speaker, c.from, c.to])).toEqual([['peer', 'en', 'zh']]);
  });
});
