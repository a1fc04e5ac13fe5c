import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/preact';
import { options } from 'preact';
import { afterEach, describe, expect, it } from 'vitest';
import { StudioClient } from '../../src/studio/client';
import type { Snapshot } from '../../src/studio/types';
import { storageKey } from '../../src/glossary/library';
import { EnvContext } from '../../src/ui/context';
import { Workbench } from '../../src/ui/Workbench';
import { flush, line, memoryStorage, prefs, snapshot } from './fakes';

afterEach(cleanup);

interface Studio {
  snap: Snapshot;
  /** Answers to "preferences": whether the studio accepts them. */
  acceptPreferences: boolean;
  commands: Record<string, any>[];
  /** Answers `voice_clone`. */
  clone(): Promise<unknown>;
  /** Studio actions that fail, with the shell's error text. */
  failing: Record<string, string>;
  /** The language list's entries. */
  languages: Record<string, unknown>[];
  /** Arguments of every `voice_save_key`; `keyError` makes it fail with that text. */
  savedKeys: Record<string, unknown>[];
  keyError: string;
}

/** A bridge standing for the shell and the studio; answers at once from `studio`. */
function fakeShell(initial: Partial<Snapshot> = {}) {
  const studio: Studio = {
    snap: snapshot(initial),
    acceptPreferences: true,
    commands: [],
    clone: async () => ({ id: 'minimax:clone-1', name: '我的声音' }),
    failing: {},
    languages: ['ko', 'zh', 'fr', 'en', 'de'].map((code) => ({ code, name: code + '语' })),
    savedKeys: [],
    keyError: '',
  };
  const invoke = async (cmd: string, args: Record<string, any> = {}): Promise<unknown> => {
    if (cmd === 'account_configured') return false;
    if (cmd === 'voice_catalog') return [{ id: 'minimax:presenter_male', name: '男主持' }];
    if (cmd === 'voice_consent') return { version: '2026-11-23', text: '我确认录音来自本人。' };
    if (cmd === 'voice_clone') return studio.clone();
    if (cmd === 'voice_save_key') {
      if (studio.keyError) throw new Error(studio.keyError);
      studio.savedKeys.push(args);
      return null;
    }
    if (cmd !== 'studio_command') throw new Error('未知命令');
    const command = args.command;
    studio.commands.push(command);
    if (studio.failing[command.action]) throw new Error(studio.failing[command.action]);
    switch (command.action) {
      case 'language_options':
        return studio.languages;
      case 'cloud_first':
        studio.snap = { ...studio.snap, cloudFirst: command.on };
        return { ...studio.snap, accepted: true };
      case 'native_voices':
        return [{ id: 'system:zh-1', name: '系统中文' }];
      case 'list_apps':
        return [{ id: '42', name: '会议软件' }];
      case 'preferences':
        if (!studio.acceptPreferences) return { ...studio.snap, accepted: false, notice: '偏好未保存' };
        studio.snap = { ...studio.snap, preferences: command.preferences };
        return { ...studio.snap, accepted: true };
      case 'passthrough':
        if (command.on && studio.snap.outputId === 'obs:tavq') {
          return { ...studio.snap, accepted: false, notice: '原声直通只适用于会议虚拟麦克风。' };
        }
        studio.snap = { ...studio.snap, passthrough: command.on };
        return { ...studio.snap, accepted: true };
      case 'create_virtual_mic':
        studio.snap = { ...studio.snap, outputs: [{ id: 'corvantine_vmic', name: '枢澜虚拟麦克风' }], outputId: 'corvantine_vmic', notice: '已创建虚拟麦克风「枢澜虚拟麦克风」，请在会议软件中选择它作为麦克风。' };
        return studio.snap;
      default:
        return { ...studio.snap, accepted: true };
    }
  };
  const storage = memoryStorage();
  const client = new StudioClient(invoke);
  const env = { client, invoke, storage };
  const view = render(
    <EnvContext.Provider value={env}>
      <Workbench env={env} />
    </EnvContext.Provider>,
  );
  const settle = () => act(async () => void (await flush(20)));
  const actions = () => studio.commands.map((c) => c.action).filter((a) => a !== 'snapshot');
  return { studio, storage, client, view, settle, actions };
}

describe('workbench', () => {
  it('applies a preset glossary from the dock, storing it only when the studio accepts', async () => {
    const shell = fakeShell();
    await shell.settle();
    const key = storageKey('zh', 'en');

    shell.studio.acceptPreferences = false;
    fireEvent.click(screen.getByRole('button', { name: '术语库' }));
    fireEvent.click(screen.getByRole('menuitemradio', { name: '办公' }));
    await shell.settle();
    expect(shell.storage.getItem(key)).toBeNull();
    expect(shell.storage.getItem(key + '.selected')).toBeNull();

    shell.studio.acceptPreferences = true;
    fireEvent.click(screen.getByRole('button', { name: '术语库' }));
    fireEvent.click(screen.getByRole('menuitemradio', { name: '办公' }));
    await shell.settle();
    expect(JSON.parse(shell.storage.getItem(key)!).map((l: { id: string }) => l.id)).toEqual(['preset-办公']);
    expect(shell.storage.getItem(key + '.selected')).toBe('preset-办公');
    expect(shell.studio.snap.preferences?.glossary[0]).toEqual({ source: '会议纪要', target: 'meeting minutes' });
    expect(screen.getByRole('button', { name: '术语库' }).textContent).toContain('办公');
  });

  it('picks a language with the keyboard in ranked order, swapping and taking the pair\'s glossary', async () => {
    const shell = fakeShell({ preferences: prefs({ voiceId: 'system:zh-1' }) });
    shell.storage.setItem(storageKey('en', 'zh'), JSON.stringify([{ id: 'x', name: '反向', terms: [{ source: 'owner', target: '负责人' }] }]));
    shell.storage.setItem(storageKey('en', 'zh') + '.selected', 'x');
    await shell.settle();
    fireEvent.click(screen.getByRole('button', { name: /^源语言/ }));
    await shell.settle();
    const dialog = screen.getByRole('dialog', { name: '选择源语言' });
    const options = within(dialog).getAllByRole('option');
    expect(options.map((o) => o.textContent)).toEqual(['🇺🇸Englishen语', '🇫🇷Françaisfr语', '🇩🇪Deutschde语', '🇨🇳中文zh语', '🇰🇷한국어ko语']);
    const search = within(dialog).getByRole('searchbox', { name: '搜索语言' });
    fireEvent.keyDown(search, { key: 'ArrowDown' });
    fireEvent.keyDown(search, { key: 'ArrowDown' });
    fireEvent.keyDown(search, { key: 'ArrowUp' });
    expect(options[0].getAttribute('aria-selected')).toBe('true');
    fireEvent.keyDown(search, { key: 'Enter' });
    await shell.settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(shell.studio.snap.preferences).toEqual(prefs({ sourceLanguage: 'en', targetLanguage: 'zh', voiceId: '', glossary: [{ source: 'owner', target: '负责人' }] }));

    fireEvent.click(screen.getByRole('button', { name: /^目标语言/ }));
    const search2 = screen.getByRole('searchbox', { name: '搜索语言' });
    fireEvent.input(search2, { target: { value: 'xyz' } });
    expect(screen.getByText('没有匹配的语言')).toBeTruthy();
    fireEvent.keyDown(search2, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('refuses dock preference changes while locked', async () => {
    const shell = fakeShell({ listening: true });
    await shell.settle();
    expect((screen.getByRole('button', { name: /^源语言/ }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('radio', { name: '按住说话' }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: '对方听译' }) as HTMLButtonElement).disabled).toBe(false);
    expect(screen.getByRole('button', { name: '停止翻译' })).toBeTruthy();
  });

  it('shows the microphone menu\'s empty message and sends the chosen input', async () => {
    const shell = fakeShell({ inputs: [] });
    await shell.settle();
    fireEvent.click(screen.getByRole('button', { name: '麦克风' }));
    expect(screen.getByText('未找到麦克风')).toBeTruthy();
    shell.studio.snap = { ...shell.studio.snap, inputs: [{ id: 'usb', name: 'USB 麦克风' }] };
    await act(async () => void (await shell.client.send({ action: 'refresh' })));
    fireEvent.click(screen.getByRole('menuitemradio', { name: 'USB 麦克风' }));
    await shell.settle();
    expect(shell.studio.commands.at(-1)).toEqual({ action: 'input', id: 'usb' });
  });

  it.each([
    [{ outputs: [{ id: 'obs:tavq', name: 'OBS 直播 · TAVQ 译文' }], outputId: 'obs:tavq' }, '在 OBS 的「来源」中添加并启用「TAVQ 译文」。', true],
    [{ outputs: [{ id: 'vmic', name: '虚拟麦克风' }], outputId: 'vmic' }, '在会议软件中选择同一虚拟设备作为麦克风，开始翻译后即可收到译音。', false],
  ])('audio page for %o', async (initial, hint, offersVirtualMic) => {
    const shell = fakeShell(initial);
    await shell.settle();
    fireEvent.click(screen.getByRole('button', { name: '麦克风' }));
    fireEvent.click(screen.getByRole('menuitem', { name: '音频设备…' }));
    await shell.settle();
    expect(screen.getByText(hint)).toBeTruthy();
    const create = screen.queryByRole('button', { name: '创建虚拟麦克风' });
    expect(create !== null).toBe(offersVirtualMic);
    if (create) {
      fireEvent.click(create);
      await shell.settle();
      expect(shell.actions()).toContain('create_virtual_mic');
      expect(screen.getByRole('status').textContent).toContain('已创建虚拟麦克风「枢澜虚拟麦克风」');
      expect(screen.queryByRole('button', { name: '创建虚拟麦克风' })).toBeNull();
    }
  });

  it('turns passthrough on from the audio page, marks the dock while it applies, and shows a refusal', async () => {
    const shell = fakeShell({ outputs: [{ id: 'vmic', name: '会议麦' }, { id: 'obs:tavq', name: 'OBS 直播 · TAVQ 译文' }], outputId: 'vmic' });
    await shell.settle();
    fireEvent.click(screen.getByRole('button', { name: '麦克风' }));
    fireEvent.click(screen.getByRole('menuitem', { name: '音频设备…' }));
    await shell.settle();
    const toggle = screen.getByRole('switch', { name: '原声直通' });
    expect((toggle as HTMLInputElement).checked).toBe(false);
    expect(screen.getByText('开启后，会议中的人直接听到你的原声；播出译音时原声自动压低，按住说话时原声暂停。')).toBeTruthy();
    expect(screen.queryByText('原声直通', { selector: '.tool-mark' })).toBeNull();

    fireEvent.click(toggle);
    await shell.settle();
    expect(shell.studio.commands.filter((c) => c.action === 'passthrough')).toEqual([{ action: 'passthrough', on: true }]);
    expect((screen.getByRole('switch', { name: '原声直通' }) as HTMLInputElement).checked).toBe(true);
    const mark = screen.getByText('原声直通', { selector: '.tool-mark' });
    expect(mark.closest('button')?.classList.contains('mute')).toBe(true);

    // OBS records the microphone itself: no mark, and turning it on there is refused.
    shell.studio.snap = { ...shell.studio.snap, outputId: 'obs:tavq', passthrough: false };
    await act(async () => void (await shell.client.send({ action: 'snapshot' })));
    expect(screen.queryByText('原声直通', { selector: '.tool-mark' })).toBeNull();
    fireEvent.click(screen.getByRole('switch', { name: '原声直通' }));
    await shell.settle();
    expect(screen.getByText('原声直通只适用于会议虚拟麦克风。')).toBeTruthy();
    expect((screen.getByRole('switch', { name: '原声直通' }) as HTMLInputElement).checked).toBe(false);
  });

  it('releases push-to-talk when the talk mode leaves "hold" while the button is held', async () => {
    const shell = fakeShell({ preferences: prefs({ talkMode: 'hold' }) });
    await shell.settle();
    fireEvent.pointerDown(screen.getByRole('button', { name: '按住说话' }), { button: 0 });
    await shell.settle();
    shell.studio.snap = { ...shell.studio.snap, preferences: prefs({ talkMode: 'continuous' }) };
    await act(async () => void (await shell.client.send({ action: 'snapshot' })));
    await shell.settle();
    expect(shell.actions()).toEqual(['native_voices', 'ptt_down', 'ptt_up']);
    expect(screen.getByRole('button', { name: '开始翻译' })).toBeTruthy();
  });

  it('reloads the voice lists each time the studio or settings page is shown', async () => {
    const shell = fakeShell();
    await shell.settle();
    const voiceLoads = () => shell.actions().filter((a) => a === 'native_voices').length;
    expect(voiceLoads()).toBe(1);
    for (const [open, loads] of [['设置', 2], ['返回实时翻译', 3], ['会话记录', 3], ['返回实时翻译', 4]] as const) {
      fireEvent.click(screen.getAllByRole('button', { name: open })[0]);
      await shell.settle();
      expect(voiceLoads(), open).toBe(loads);
    }
  });

  it('shows failures as alerts and the studio\'s notice as a status', async () => {
    const shell = fakeShell({ notice: '已切换到虚拟麦克风。' });
    await shell.settle();
    expect(screen.getByRole('status').textContent).toBe('已切换到虚拟麦克风。');
    shell.studio.failing = { listen: '无法读取本机音频服务状态。', list_apps: '无法列出应用。' };
    fireEvent.click(screen.getByRole('button', { name: '开始翻译' }));
    await shell.settle();
    expect(screen.getByRole('alert').textContent).toBe('无法读取本机音频服务状态。');
    expect(screen.queryByRole('status')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: '关闭提示' }));
    await shell.settle();
    expect(screen.getByRole('status').textContent).toBe('已切换到虚拟麦克风。');
    fireEvent.click(screen.getByRole('button', { name: '对方听译' }));
    await shell.settle();
    expect(within(screen.getByRole('menu', { name: '对方听译' })).getByRole('alert').textContent).toBe('无法列出应用。');
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    fireEvent.click(screen.getByRole('button', { name: '麦克风' }));
    fireEvent.click(screen.getByRole('menuitem', { name: '音频设备…' }));
    await shell.settle();
    expect(screen.getByRole('alert').textContent).toBe('无法列出应用。');
  });

  it('renders no component for polls that change nothing, and only the changed row otherwise', async () => {
    const shell = fakeShell({ lines: Array.from({ length: 200 }, (_, i) => line(i)) });
    await shell.settle();
    fireEvent.click(screen.getByRole('button', { name: '会话记录' }));
    await shell.settle();
    const rendered: string[] = [];
    const previous = options.diffed;
    options.diffed = (vnode) => {
      if (typeof vnode.type === 'function') rendered.push((vnode.type as { displayName?: string; name: string }).displayName ?? vnode.type.name);
      previous?.(vnode);
    };
    try {
      for (let i = 0; i < 10; i++) await act(async () => void (await shell.client.send({ action: 'snapshot' })));
      expect(rendered).toEqual([]);
      const changed = shell.studio.snap.lines.slice();
      changed[150] = { ...changed[150], state: '已暂缓', reason: '无法合成语音' };
      shell.studio.snap = { ...shell.studio.snap, lines: changed };
      await act(async () => void (await shell.client.send({ action: 'snapshot' })));
      expect(rendered.filter((n) => n === 'HistoryRow')).toHaveLength(1);
    } finally {
      options.diffed = previous;
    }
  });

  it('edits a glossary library: refusals are shown, a valid one is stored and applied, deleting switches it off', async () => {
    const shell = fakeShell();
    await shell.settle();
    fireEvent.click(screen.getByRole('button', { name: '设置' }));
    await shell.settle();
    fireEvent.click(screen.getByRole('button', { name: '新建术语库' }));
    const editor = screen.getByRole('group', { name: '术语库编辑' });
    const type = (label: string, value: string) => fireEvent.input(within(editor).getByRole('textbox', { name: label }), { target: { value } });
    type('库名', '直播');
    type('原词 1', 'Owner');
    type('固定译法 1', '负责人');
    fireEvent.click(within(editor).getByRole('button', { name: '添加词条' }));
    type('原词 2', 'owner');
    type('固定译法 2', '所有者');
    fireEvent.click(within(editor).getByRole('button', { name: '保存并启用' }));
    expect(within(editor).getByRole('alert').textContent).toBe('同一库里的原词和译法都需唯一，以便反向听译。');
    expect(shell.actions()).not.toContain('preferences');
    type('原词 2', 'host');
    fireEvent.click(within(editor).getByRole('button', { name: '保存并启用' }));
    await shell.settle();
    expect(shell.studio.snap.preferences?.glossary).toEqual([{ source: 'Owner', target: '负责人' }, { source: 'host', target: '所有者' }]);
    const stored = JSON.parse(shell.storage.getItem(storageKey('zh', 'en'))!);
    expect(stored.map((l: { name: string }) => l.name)).toEqual(['直播']);
    expect(shell.storage.getItem(storageKey('zh', 'en') + '.selected')).toBe(stored[0].id);

    window.confirm = (text?: string) => text === '删除「直播」？';
    fireEvent.click(screen.getByRole('button', { name: '编辑词条' }));
    fireEvent.click(screen.getByRole('button', { name: '删除库' }));
    await shell.settle();
    expect(JSON.parse(shell.storage.getItem(storageKey('zh', 'en'))!)).toEqual([]);
    expect(shell.studio.snap.preferences?.glossary).toEqual([]);
  });

  it.each([
    ['Ctrl+Shift+M mutes', { key: 'M', code: 'KeyM' }, 'continuous', ['mute']],
    ['Ctrl+Shift+R toggles listening', { key: 'R', code: 'KeyR' }, 'continuous', ['listen']],
    ['Ctrl+Shift+M mutes with a Russian layout', { key: 'Ь', code: 'KeyM' }, 'continuous', ['mute']],
    ['Ctrl+Shift+R toggles listening with a Greek layout', { key: 'Ρ', code: 'KeyR' }, 'continuous', ['listen']],
    ['the letter alone on another key does nothing', { key: 'M', code: 'Semicolon' }, 'continuous', []],
    ['Ctrl+Shift+R does nothing in hold mode', { key: 'R', code: 'KeyR' }, 'hold', []],
    ['auto-repeat is ignored', { key: 'M', code: 'KeyM', repeat: true }, 'continuous', []],
  ] as const)('%s', async (_name, key, talkMode, sent) => {
    const shell = fakeShell({ preferences: prefs({ talkMode }) });
    await shell.settle();
    fireEvent.keyDown(window, { ctrlKey: true, shiftKey: true, ...key });
    await shell.settle();
    expect(shell.actions().filter((a) => a !== 'native_voices')).toEqual(sent);
  });

  it.each([
    ['selects the new voice when the selection did not change meanwhile', false, '克隆完成，已选用「我的声音」。', 'minimax:clone-1'],
    ['leaves a selection made meanwhile', true, '音色已创建，可在音色列表选用。', 'minimax:presenter_male'],
  ])('cloning %s', async (_name, changeMeanwhile, report, voiceAfter) => {
    const shell = fakeShell();
    let finish!: (v: unknown) => void;
    shell.studio.clone = () => new Promise((resolve) => (finish = resolve));
    await shell.settle();
    fireEvent.click(screen.getByRole('button', { name: '设置' }));
    await shell.settle();
    const button = screen.getByRole('button', { name: '选择录音并克隆' }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    fireEvent.click(screen.getByRole('checkbox', { name: '我确认录音来自本人。' }));
    fireEvent.click(button);
    await shell.settle();
    expect(shell.studio.commands).not.toContainEqual(expect.objectContaining({ action: 'preferences' }));
    if (changeMeanwhile) {
      await act(async () => void (await shell.client.savePreferences((cur) => ({ ...cur, voiceId: 'minimax:presenter_male' }))));
    }
    finish({ id: 'minimax:clone-1', name: '我的声音' });
    await shell.settle();
    expect(screen.getByText(report).getAttribute('role')).toBe('status');
    expect(shell.studio.snap.preferences?.voiceId).toBe(voiceAfter);
    expect((screen.getByRole('checkbox', { name: '我确认录音来自本人。' }) as HTMLInputElement).checked).toBe(false);
    expect(screen.getByRole('option', { name: '我的声音' })).toBeTruthy();
  });
});

describe('keyboard and focus', () => {
  const focused = () => document.activeElement as HTMLElement;

  it('moves through a dock menu with the arrow keys, Home and End, and returns focus to its button after a choice', async () => {
    const shell = fakeShell();
    await shell.settle();
    const button = screen.getByRole('button', { name: '播出音色' });
    button.focus();
    fireEvent.keyDown(button, { key: 'ArrowDown' });
    await shell.settle();
    const menu = screen.getByRole('menu', { name: '播出音色' });
    const names = () => focused().textContent;
    expect(names()).toBe('引擎默认音色');
    const steps: [string, string][] = [
      ['ArrowDown', '系统中文'],
      ['End', '管理音色…'],
      ['ArrowDown', '引擎默认音色'],
      ['ArrowUp', '管理音色…'],
      ['Home', '引擎默认音色'],
      ['ArrowDown', '系统中文'],
      ['ArrowDown', '男主持'],
    ];
    for (const [key, name] of steps) {
      fireEvent.keyDown(focused(), { key });
      expect(names(), key).toBe(name);
      expect(menu.contains(focused())).toBe(true);
    }
    fireEvent.click(focused());
    await shell.settle();
    expect(shell.studio.snap.preferences?.voiceId).toBe('minimax:presenter_male');
    expect(screen.queryByRole('menu')).toBeNull();
    expect(focused()).toBe(screen.getByRole('button', { name: '播出音色' }));

    // Up on the button opens at the last item; Escape closes back to the button.
    fireEvent.keyDown(focused(), { key: 'ArrowUp' });
    await shell.settle();
    expect(names()).toBe('管理音色…');
    fireEvent.keyDown(focused(), { key: 'Escape' });
    await shell.settle();
    expect(screen.queryByRole('menu')).toBeNull();
    expect(focused()).toBe(screen.getByRole('button', { name: '播出音色' }));
  });

  it('opens a menu at its current choice when clicked', async () => {
    const shell = fakeShell({ inputs: [{ id: 'a', name: '甲' }, { id: 'b', name: '乙' }], inputId: 'b' });
    await shell.settle();
    fireEvent.click(screen.getByRole('button', { name: '麦克风' }));
    await shell.settle();
    expect(focused()).toBe(screen.getByRole('menuitemradio', { name: '乙' }));
  });

  it('moves focus to the new page\'s heading, or to the section a page was opened at', async () => {
    const shell = fakeShell();
    await shell.settle();
    fireEvent.click(screen.getByRole('button', { name: '设置' }));
    await shell.settle();
    expect(focused()).toBe(screen.getByRole('heading', { level: 1, name: '翻译设置' }));
    fireEvent.click(screen.getAllByRole('button', { name: '返回实时翻译' })[1]);
    await shell.settle();
    expect(focused()).toBe(screen.getByRole('heading', { level: 1, name: '实时翻译' }));
    fireEvent.click(screen.getByRole('button', { name: '术语库' }));
    fireEvent.click(screen.getByRole('menuitem', { name: '管理术语库…' }));
    await shell.settle();
    expect(focused()).toBe(screen.getByRole('heading', { level: 2, name: '术语库' }));
  });

  it('chooses the talk mode with the arrow keys, Home and End; only the checked radio is in the Tab order', async () => {
    const shell = fakeShell();
    await shell.settle();
    const radio = (name: string) => screen.getByRole('radio', { name: new RegExp('^' + name) });
    expect([radio('持续翻译').tabIndex, radio('按住说话').tabIndex]).toEqual([0, -1]);
    const steps: [string, string][] = [
      ['ArrowRight', 'hold'],
      ['ArrowRight', 'continuous'],
      ['ArrowLeft', 'hold'],
      ['Home', 'continuous'],
      ['End', 'hold'],
      ['ArrowUp', 'continuous'],
      ['ArrowDown', 'hold'],
    ];
    radio('持续翻译').focus();
    for (const [key, mode] of steps) {
      fireEvent.keyDown(focused(), { key });
      await shell.settle();
      expect(shell.studio.snap.preferences?.talkMode, key).toBe(mode);
      const name = mode === 'hold' ? '按住说话' : '持续翻译';
      expect(focused(), key).toBe(radio(name));
      expect(radio(name).getAttribute('aria-checked')).toBe('true');
      expect(radio(name).tabIndex).toBe(0);
    }
  });
});

describe('cloud recognition and translation', () => {
  it('tags the languages only the cloud serves, also in search results; entries without the member are untagged', async () => {
    const shell = fakeShell();
    shell.studio.languages = [
      { code: 'en', name: '英语', cloud: false },
      { code: 'yue', name: '粤语', cloud: true },
      { code: 'fr', name: '法语' },
    ];
    await shell.settle();
    fireEvent.click(screen.getByRole('button', { name: /^目标语言/ }));
    await shell.settle();
    const tagged = () =>
      within(screen.getByRole('dialog')).getAllByRole('option').map((o) => [o.id.split('-').at(-1), o.querySelector('.cloud-tag')?.textContent ?? '']);
    expect(tagged()).toEqual([['en', ''], ['fr', ''], ['yue', '云端']]);
    fireEvent.input(screen.getByRole('searchbox', { name: '搜索语言' }), { target: { value: '粤' } });
    expect(tagged()).toEqual([['yue', '云端']]);
  });

  it('saves the Model Studio key like the MiniMax key: trimmed, cleared after saving, errors shown', async () => {
    const shell = fakeShell();
    await shell.settle();
    fireEvent.click(screen.getByRole('button', { name: '设置' }));
    await shell.settle();
    const field = screen.getByLabelText('百炼 API Key') as HTMLInputElement;
    const save = screen.getByRole('button', { name: '保存百炼 API Key' }) as HTMLButtonElement;
    expect(field.type).toBe('password');
    fireEvent.input(field, { target: { value: '   ' } });
    expect(save.disabled).toBe(true);

    shell.studio.keyError = '无法写入系统凭据库。';
    fireEvent.input(field, { target: { value: ' sk-test ' } });
    fireEvent.click(save);
    await shell.settle();
    expect(screen.getByRole('alert').textContent).toBe('无法写入系统凭据库。');
    expect(field.value).toBe(' sk-test ');

    shell.studio.keyError = '';
    fireEvent.click(save);
    await shell.settle();
    expect(shell.studio.savedKeys).toEqual([{ key: 'sk-test', purpose: 'recognition' }]);
    expect(field.value).toBe('');
    expect(screen.getByRole('status').textContent).toBe('凭证已保存到系统凭据库。');
  });

  it.each([
    ['a shell without cloud engines', {}, false],
    ['no key saved', { cloudKey: false }, false],
    ['a key saved', { cloudKey: true }, true],
  ])('offers the engine order only with a saved key: %s', async (_name, members, offered) => {
    const initial = snapshot(members);
    if (!('cloudKey' in members)) {
      delete (initial as Record<string, unknown>).cloudKey;
      delete (initial as Record<string, unknown>).cloudFirst;
    }
    const shell = fakeShell(initial);
    await shell.settle();
    fireEvent.click(screen.getByRole('button', { name: '设置' }));
    await shell.settle();
    const group = screen.queryByRole('radiogroup', { name: '识别与翻译' });
    expect(group !== null).toBe(offered);
    if (!group) return;
    const radio = (name: string) => within(group).getByRole('radio', { name });
    expect(radio('本机优先').getAttribute('aria-checked')).toBe('true');
    fireEvent.click(radio('云端优先'));
    await shell.settle();
    expect(shell.studio.commands.filter((c) => c.action === 'cloud_first')).toEqual([{ action: 'cloud_first', on: true }]);
    expect(radio('云端优先').getAttribute('aria-checked')).toBe('true');
    fireEvent.keyDown(radio('云端优先'), { key: 'ArrowLeft' });
    await shell.settle();
    expect(shell.studio.commands.filter((c) => c.action === 'cloud_first').at(-1)).toEqual({ action: 'cloud_first', on: false });
    expect(radio('本机优先').getAttribute('aria-checked')).toBe('true');
  });

  it.each(['audio', 'studio'])('leads from the status "需保存百炼 API Key" to the key section (%s page)', async (where) => {
    const shell = fakeShell({ languageStatus: '需保存百炼 API Key' });
    await shell.settle();
    if (where === 'audio') {
      fireEvent.click(screen.getByRole('button', { name: '麦克风' }));
      fireEvent.click(screen.getByRole('menuitem', { name: '音频设备…' }));
      await shell.settle();
      expect(screen.getByText(/需保存百炼 API Key$/)).toBeTruthy();
    }
    fireEvent.click(screen.getByRole('button', { name: '去设置百炼 API Key' }));
    await shell.settle();
    expect(document.activeElement).toBe(screen.getByRole('heading', { name: '阿里云百炼（中文识别与云端翻译）' }));
  });
});
