// The console window: header, notice line, the current page and the dock.

import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { languageName } from '../lang/languages';
import { selectedTerms } from '../glossary/library';
import { errorText } from '../studio/bridge';
import { isHoldMode, isLocked, preferencesOf } from '../studio/derive';
import { HoldControl } from '../studio/holdControl';
import { changeLanguages, type LanguageChange } from '../studio/languageRule';
import { hasTranscript } from '../studio/transcript';
import { NEEDS_CLOUD_KEY_STATUS, type LanguageOption, type NamedItem, type StudioCommand, type TalkMode } from '../studio/types';
import { AccountPage } from './AccountPage';
import { AudioPage } from './AudioPage';
import { CloudKeyLink } from './CloudKeyLink';
import { EMPTY_LOADABLE, useStudioState, type ConsoleEnv, type Loadable, type Page } from './context';
import { Dock } from './Dock';
import { HistoryPage } from './HistoryPage';
import { BackIcon, CloseIcon } from './icons';
import { StaleLine } from './StaleLine';
import { loadApps, loadLanguages, loadVoices, type VoiceLists } from './lists';
import { LineAnnouncer } from './LineAnnouncer';
import { Transcript } from './Transcript';
import { TranslationPage } from './TranslationPage';
import { useGlossary } from './useGlossary';

const PAGE_TITLES: Record<Exclude<Page, 'studio'>, string> = {
  translation: '翻译设置',
  history: '会话记录',
  audio: '音频设备',
  account: '账号',
};

function useLoadable<T>(load: () => Promise<T[]>): [Loadable<T>, () => void] {
  const [state, setState] = useState<Loadable<T>>(EMPTY_LOADABLE);
  const loading = useRef(false);
  const run = () => {
    if (loading.current) return;
    loading.current = true;
    setState((s) => ({ ...s, loading: true, error: '' }));
    load()
      .then((items) => setState({ items, loading: false, error: '', loaded: true }))
      .catch((e) => setState((s) => ({ ...s, loading: false, error: errorText(e), loaded: true })))
      .finally(() => {
        loading.current = false;
      });
  };
  return [state, run];
}

export function Workbench({ env }: { env: ConsoleEnv }) {
  const { client, invoke } = env;
  const state = useStudioState(client);
  const snap = state.snapshot;
  const [page, setPage] = useState<Page>('studio');
  const [section, setSection] = useState<string | undefined>();
  const [dockError, setDockError] = useState('');
  const [accountConfigured, setAccountConfigured] = useState(false);
  const [catalogRevision, setCatalogRevision] = useState(0);
  const [voices, setVoices] = useState<VoiceLists & { loading: boolean }>({ system: [], cloud: [], message: '', loading: false });
  const [languages, reloadLanguages] = useLoadable<LanguageOption>(() => loadLanguages(env));
  const [apps, reloadApps] = useLoadable<NamedItem>(() => loadApps(env));
  const hold = useMemo(() => new HoldControl((action) => client.send({ action })), [client]);
  const prefs = state.preferences;
  const glossary = useGlossary(env, prefs);
  const voiceRequest = useRef(0);

  useEffect(() => {
    client.start();
    invoke('account_configured')
      .then((v) => setAccountConfigured(v === true))
      .catch(() => setAccountConfigured(false));
    return () => client.stop();
  }, [client]);

  // Voices reload whenever the studio or settings page is shown (also when one follows the
  // other), the target changes or the catalogue changes.
  const target = prefs.targetLanguage;
  const voicePage = page === 'studio' || page === 'translation' ? page : null;
  useEffect(() => {
    if (!voicePage || !snap) return;
    const request = ++voiceRequest.current;
    setVoices((v) => ({ ...v, loading: true }));
    void loadVoices(env, target).then((lists) => {
      if (request === voiceRequest.current) setVoices({ ...lists, loading: false });
    });
  }, [voicePage, target, catalogRevision, snap !== null]);

  useEffect(() => {
    if (page === 'audio') reloadApps();
    if (page === 'translation') reloadLanguages();
  }, [page]);

  // Keyboard shortcuts: Ctrl+Shift+M mutes, Ctrl+Shift+R toggles listening (not in hold mode).
  // They go by the physical key, so they also work while a non-Latin layout is active.
  const holdMode = isHoldMode(snap);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!e.ctrlKey || !e.shiftKey || e.altKey || e.metaKey) return;
      if (e.code !== 'KeyM' && e.code !== 'KeyR') return;
      e.preventDefault();
      if (e.repeat) return;
      if (e.code === 'KeyM') void client.send({ action: 'mute' });
      else if (!holdMode) void client.send({ action: 'listen' });
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [client, holdMode]);

  const send = (action: string, extra: Omit<StudioCommand, 'action'> = {}) => void client.send({ action, ...extra });
  const locked = isLocked(snap);

  const changeLanguage = (change: LanguageChange) =>
    client.savePreferences((cur) => changeLanguages(cur, change, (s, t) => selectedTerms(env.storage, s, t)));
  const setVoice = (voiceId: string) => client.savePreferences((cur) => (cur.voiceId === voiceId ? null : { ...cur, voiceId }));
  const setTalkMode = (talkMode: TalkMode) => client.savePreferences((cur) => (cur.talkMode === talkMode ? null : { ...cur, talkMode }));
  // Dock changes are refused while locked or while a dock save runs.
  const dockGuard = <A extends unknown[]>(fn: (...a: A) => unknown) => (...a: A) => {
    if (locked || state.saving) return;
    void fn(...a);
  };

  // A page change moves focus to the new page's heading (or to the section it was opened
  // at), so keyboard and screen-reader users continue where the page starts.
  const heading = useRef<HTMLHeadingElement>(null);
  const firstPage = useRef(true);
  useEffect(() => {
    if (firstPage.current) {
      firstPage.current = false;
      return;
    }
    const target = (section && document.querySelector<HTMLElement>(`#section-${section} h2`)) || heading.current;
    target?.focus({ preventScroll: section !== undefined });
  }, [page, section]);

  const openPage = (p: Page, s?: string) => {
    setPage(p);
    setSection(s);
  };
  const openCaptions = () => {
    setDockError('');
    invoke('open_captions').catch((e) => setDockError(errorText(e)));
  };

  const notice = dockError || state.commandError || snap?.notice || '';
  // Failures of the console's own commands are alerts; the studio's notice is a status.
  const noticeIsError = dockError !== '' || state.commandError !== '';
  const closeNotice = () => {
    if (dockError) setDockError('');
    else if (state.commandError) client.clearCommandError();
    else void client.send({ action: 'dismiss' });
  };

  if (!snap) {
    return (
      <div class="boot">
        <p>正在启动桌面服务…</p>
        {state.stale && <StaleLine />}
        {state.commandError && (
          <>
            <p class="error-text" role="alert">
              {state.commandError}
            </p>
            <button type="button" class="secondary" onClick={() => void client.send({ action: 'snapshot' })}>
              重试
            </button>
          </>
        )}
      </div>
    );
  }

  const sprefs = preferencesOf(snap);
  const navItems: Exclude<Page, 'studio'>[] = ['translation', 'history', 'audio', 'account'];
  const shownNav = navItems.filter((p) => (p !== 'account' || accountConfigured) && !(page === 'studio' && (p === 'translation' || p === 'audio')));

  let body;
  if (page === 'studio') {
    const stage = hasTranscript(snap) ? (
      <Transcript snap={snap} />
    ) : (
      <div class="idle">
        <h2>{snap.listening ? '正在听你说话' : snap.peerStatus ? '等待对方说话' : '准备开始翻译'}</h2>
        <p>
          {languageName(sprefs.sourceLanguage)} → {languageName(sprefs.targetLanguage)}
        </p>
        {snap.languageStatus === NEEDS_CLOUD_KEY_STATUS && <p class="hint">{snap.languageStatus}</p>}
        <CloudKeyLink status={snap.languageStatus} open={() => openPage('translation', 'cloud')} />
      </div>
    );
    body = (
      <>
        <LineAnnouncer lines={snap.lines} />
        {stage}
      </>
    );
  } else if (page === 'translation') {
    body = (
      <TranslationPage
        env={env}
        prefs={prefs}
        locked={locked}
        cloud={{ key: snap.cloudKey, first: snap.cloudFirst }}
        languages={languages}
        voices={voices}
        glossary={glossary}
        section={section}
        setCloudVoices={(cloud) => setVoices((v) => ({ ...v, cloud }))}
        bumpCatalog={() => setCatalogRevision((r) => r + 1)}
        changeLanguage={changeLanguage}
        setVoice={setVoice}
        setTalkMode={setTalkMode}
      />
    );
  } else if (page === 'history') {
    body = <HistoryPage lines={snap.lines} />;
  } else if (page === 'audio') {
    body = (
      <AudioPage
        snap={snap}
        apps={apps}
        send={send}
        refreshDevices={() => {
          send('refresh');
          reloadApps();
        }}
        openCloudSettings={() => openPage('translation', 'cloud')}
      />
    );
  } else {
    body = <AccountPage invoke={invoke} />;
  }

  return (
    <div class={state.stale ? 'workbench stale' : 'workbench'}>
      <header class="topbar">
        <button type="button" class="brand" aria-label="返回实时翻译" onClick={() => openPage('studio')}>
          Corvantine
        </button>
        <nav class="nav" aria-label="页面">
          {shownNav.map((p) => (
            <button type="button" class={page === p ? 'nav-item current' : 'nav-item'} aria-current={page === p ? 'page' : undefined} onClick={() => openPage(p)}>
              {PAGE_TITLES[p]}
            </button>
          ))}
        </nav>
      </header>
      {state.stale && <StaleLine />}
      {notice && (
        <div class={noticeIsError ? 'notice error' : 'notice'} role={noticeIsError ? 'alert' : 'status'} key={noticeIsError ? 'alert' : 'status'}>
          <span class="notice-text">{notice}</span>
          <button type="button" class="icon-button" aria-label="关闭提示" title="关闭提示" onClick={closeNotice}>
            <CloseIcon />
          </button>
        </div>
      )}
      <main class={`page page-${page}`}>
        {page !== 'studio' ? (
          <div class="page-title">
            <button type="button" class="icon-button" aria-label="返回实时翻译" title="返回实时翻译" onClick={() => openPage('studio')}>
              <BackIcon />
            </button>
            <h1 tabIndex={-1} ref={heading}>
              {PAGE_TITLES[page]}
            </h1>
          </div>
        ) : (
          <h1 class="sr-only" tabIndex={-1} ref={heading}>
            实时翻译
          </h1>
        )}
        {body}
      </main>
      <Dock
        snap={snap}
        page={page}
        saving={state.saving}
        languages={languages}
        voices={voices}
        apps={apps}
        glossary={{ ...glossary, apply: async (l) => (locked || state.saving ? false : glossary.apply(l)) }}
        hold={hold}
        send={send}
        openPage={openPage}
        openCaptions={openCaptions}
        loadLanguages={() => {
          // Loaded at the first opening; a failed load is tried again at the next one.
          if (!languages.loaded || languages.error) reloadLanguages();
        }}
        loadApps={reloadApps}
        changeLanguage={dockGuard(changeLanguage)}
        setVoice={dockGuard(setVoice)}
        setTalkMode={dockGuard(setTalkMode)}
      />
    </div>
  );
}
