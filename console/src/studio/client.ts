// The console's link to the studio: polling, latest-send-wins adoption of replies, the
// command-error line and the queue of preference saves. Runs on the page's one script
// thread; listeners are called only when the visible state actually changed.

import { errorText, type Invoke } from './bridge';
import { normalizeSnapshot } from './normalize';
import { reconcileSnapshot, sameJson } from './same';
import { DEFAULT_PREFERENCES, type Snapshot, type StudioCommand, type StudioPreferences } from './types';

export const POLL_INTERVAL_MS = 200;
/**
 * A studio command unanswered for this long no longer holds back the polling; a poll
 * unanswered for this long, with no other answer meanwhile, makes the console stale.
 */
export const STALE_AFTER_MS = 3000;

export interface StudioState {
  /** The adopted snapshot; null until the first reply. */
  snapshot: Snapshot | null;
  /** Text of the last failed command; empty when none. */
  commandError: string;
  firstReplySeen: boolean;
  /** Preferences of the newest reply that carried them (defaults before any). */
  preferences: StudioPreferences;
  /** A preference save is running or queued. */
  saving: boolean;
  /**
   * The shell has stopped answering: a poll has waited STALE_AFTER_MS and no answer of any
   * kind arrived meanwhile. Cleared by the next answer.
   */
  stale: boolean;
}

export type PreferenceSave = StudioPreferences | ((current: StudioPreferences) => StudioPreferences | null | undefined);

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  /** A monotonic clock in milliseconds. */
  now(): number;
}

/** Whether the page can be seen; polling pauses while it cannot (a hidden or minimised window). */
export interface Visibility {
  hidden(): boolean;
  /** Calls `fn` whenever visibility may have changed; returns the unsubscribe function. */
  subscribe(fn: () => void): () => void;
}

const documentVisibility: Visibility = {
  hidden: () => typeof document !== 'undefined' && document.visibilityState === 'hidden',
  subscribe: (fn) => {
    if (typeof document === 'undefined') return () => {};
    document.addEventListener('visibilitychange', fn);
    return () => document.removeEventListener('visibilitychange', fn);
  },
};

const realTimers: Timers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  now: () => performance.now(),
};

export class StudioClient {
  private current: StudioState = {
    snapshot: null,
    commandError: '',
    firstReplySeen: false,
    preferences: DEFAULT_PREFERENCES,
    saving: false,
    stale: false,
  };
  private listeners = new Set<(s: StudioState) => void>();
  private sendCounter = 0;
  private inFlight = 0;
  private callCounter = 0;
  /** The studio commands awaiting their answer, by call number. */
  private readonly outstanding = new Map<number, { started: number; poll: boolean }>();
  /** When the shell last answered a studio command (or when polling started). */
  private lastAnswer = 0;
  private saveChain: Promise<unknown> = Promise.resolve();
  private savesPending = 0;
  /** Polling runs: started, and the page can be seen. */
  private polling = false;
  /** The one timer of the next look at the polling, and when it fires. */
  private tickTimer: unknown = null;
  private tickAt = Infinity;
  private started = false;
  private unwatchVisibility: (() => void) | null = null;
  /** Tag of the adopted snapshot when it came from a poll; empty otherwise. */
  private snapshotTag = '';

  constructor(
    private readonly invoke: Invoke,
    private readonly timers: Timers = realTimers,
    private readonly visibility: Visibility = documentVisibility,
  ) {}

  get state(): StudioState {
    return this.current;
  }

  /** Number of studio commands awaiting their reply. */
  get inFlightCount(): number {
    return this.inFlight;
  }

  subscribe(fn: (s: StudioState) => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  /**
   * Sends "snapshot" now, then 200 ms after each answer while no studio command is in
   * flight. A command unanswered for STALE_AFTER_MS is given up for this purpose only (its
   * answer is still handled when it comes): the polling looks again then and polls, so a
   * lost or hung call cannot stop it, and while the shell stays silent at most one poll is
   * sent per STALE_AFTER_MS. While the page is hidden (its window minimised or hidden)
   * nothing is polled; when it shows again it polls at once.
   *
   * The page wakes only when there is something to do (an answer came, or a call may be
   * given up): a shell that holds polls until something changes leaves it asleep.
   */
  start(): void {
    if (this.started) return;
    this.started = true;
    this.lastAnswer = this.timers.now();
    this.unwatchVisibility = this.visibility.subscribe(() => this.followVisibility());
    if (this.visibility.hidden()) return;
    this.polling = true;
    void this.poll();
  }

  private followVisibility(): void {
    if (!this.started) return;
    const hidden = this.visibility.hidden();
    if (hidden && this.polling) {
      this.polling = false;
      this.cancelTick();
    } else if (!hidden && !this.polling) {
      this.polling = true;
      this.tick();
    }
  }

  /** Looks at the polling in `ms`, unless it is to look sooner anyway. */
  private scheduleTick(ms: number): void {
    if (!this.polling) return;
    const at = this.timers.now() + ms;
    if (this.tickTimer !== null && this.tickAt <= at) return;
    this.cancelTick();
    this.tickAt = at;
    this.tickTimer = this.timers.setTimeout(() => {
      this.tickTimer = null;
      this.tickAt = Infinity;
      this.tick();
    }, ms);
  }

  private cancelTick(): void {
    if (this.tickTimer !== null) this.timers.clearTimeout(this.tickTimer);
    this.tickTimer = null;
    this.tickAt = Infinity;
  }

  private tick(): void {
    if (!this.polling) return;
    const now = this.timers.now();
    let waiting = 0;
    let pollOverdue = false;
    let nextGivingUp = Infinity;
    for (const { started, poll } of this.outstanding.values()) {
      if (now - started < STALE_AFTER_MS) {
        waiting++;
        nextGivingUp = Math.min(nextGivingUp, started + STALE_AFTER_MS);
      } else if (poll) pollOverdue = true;
    }
    if (pollOverdue && now - this.lastAnswer >= STALE_AFTER_MS) this.update({ stale: true });
    if (waiting === 0) void this.poll();
    // Each answer looks again by itself; a call that is never answered is given up then.
    else this.scheduleTick(nextGivingUp - now);
  }

  /** Calls `studio_command`, keeping the count and start time of unanswered calls. */
  private async call(args: { command: StudioCommand; since?: string; wait?: boolean }): Promise<unknown> {
    const id = ++this.callCounter;
    this.inFlight++;
    this.outstanding.set(id, { started: this.timers.now(), poll: args.command.action === 'snapshot' });
    this.scheduleTick(STALE_AFTER_MS);
    try {
      return await this.invoke('studio_command', args);
    } finally {
      this.inFlight--;
      this.outstanding.delete(id);
      this.lastAnswer = this.timers.now();
      if (this.current.stale) this.update({ stale: false });
      this.scheduleTick(POLL_INTERVAL_MS);
    }
  }

  /**
   * One poll. It names the tag of the snapshot the page holds, so that the shell can
   * answer "unchanged" instead of sending every line again, and lets the shell hold it
   * until the studio's state changes (at most two seconds): at rest the page asks about
   * once every two seconds instead of five times a second, and a change still comes at
   * once.
   */
  private poll(): Promise<boolean> {
    return this.send({ action: 'snapshot' }, this.snapshotTag, this.snapshotTag !== '');
  }

  stop(): void {
    if (!this.started) return;
    this.started = false;
    this.unwatchVisibility?.();
    this.unwatchVisibility = null;
    this.polling = false;
    this.cancelTick();
  }

  /**
   * Sends one studio action whose reply is a snapshot. Resolves with the reply's
   * `accepted`, or false when the command failed; never rejects. `since` names the tagged
   * snapshot the page holds (polls only); `wait` lets the shell hold such a poll until the
   * studio's state differs from it.
   */
  async send(command: StudioCommand, since?: string, wait = false): Promise<boolean> {
    const number = ++this.sendCounter;
    try {
      const args = since === undefined ? { command } : wait ? { command, since, wait } : { command, since };
      const raw = await this.call(args);
      const latest = number === this.sendCounter;
      if (since !== undefined && isUnchanged(raw)) {
        // The studio's state is the one the page holds, unless another reply was adopted
        // meanwhile; then the next poll asks for the whole snapshot.
        if (raw.snapshotTag !== this.snapshotTag || !this.current.snapshot) this.snapshotTag = '';
        return true;
      }
      const reply = normalizeSnapshot(raw);
      if (!reply) throw new Error('桌面服务返回了无法识别的状态。');
      const next: Partial<StudioState> = {};
      if (latest) {
        next.snapshot = reconcileSnapshot(this.current.snapshot, reply);
        this.snapshotTag = since !== undefined ? snapshotTagOf(raw) : '';
        if (!(command.action === 'snapshot' && this.current.firstReplySeen)) next.commandError = '';
      }
      const prefs = next.snapshot?.preferences ?? reply.preferences;
      if (prefs && (latest || command.action === 'preferences')) {
        next.preferences = sameJson(prefs, this.current.preferences) ? this.current.preferences : prefs;
      }
      next.firstReplySeen = true;
      this.update(next);
      return reply.accepted;
    } catch (e) {
      if (number === this.sendCounter && (!this.current.firstReplySeen || command.action !== 'snapshot')) {
        this.update({ commandError: errorText(e) });
      }
      return false;
    }
  }

  /**
   * Sends a list action ("native_voices", "list_apps", "language_options"): counted as in
   * flight, so no poll overlaps it, but its reply is no snapshot and is handed back as is.
   */
  request(command: StudioCommand): Promise<unknown> {
    return this.call({ command });
  }

  /**
   * Queues a preference save behind the earlier ones. A function is evaluated with the
   * then current preferences when the save's turn comes; a null result cancels the save.
   * Resolves with the studio's `accepted` (false when cancelled or failed).
   */
  savePreferences(save: PreferenceSave): Promise<boolean> {
    this.savesPending++;
    this.update({ saving: true });
    const run = async (): Promise<boolean> => {
      try {
        const prefs = typeof save === 'function' ? save(this.current.preferences) : save;
        if (!prefs) return false;
        return await this.send({ action: 'preferences', preferences: prefs });
      } finally {
        this.savesPending--;
        if (this.savesPending === 0) this.update({ saving: false });
      }
    };
    const result = this.saveChain.then(run, run);
    this.saveChain = result.catch(() => false);
    return result;
  }

  clearCommandError(): void {
    this.update({ commandError: '' });
  }

  private update(patch: Partial<StudioState>): void {
    const cur = this.current;
    const changed = (Object.keys(patch) as (keyof StudioState)[]).some((k) => patch[k] !== cur[k]);
    if (!changed) return;
    this.current = { ...cur, ...patch };
    for (const fn of this.listeners) fn(this.current);
  }
}

/** The shell's answer to a poll whose snapshot is the one the page holds. */
function isUnchanged(raw: unknown): raw is { unchanged: true; snapshotTag: string } {
  if (typeof raw !== 'object' || raw === null) return false;
  const r = raw as Record<string, unknown>;
  return r.unchanged === true && typeof r.snapshotTag === 'string';
}

function snapshotTagOf(raw: unknown): string {
  const tag = typeof raw === 'object' && raw !== null ? (raw as Record<string, unknown>).snapshotTag : undefined;
  return typeof tag === 'string' ? tag : '';
}
