// Push-to-talk from the console's hold button: only changes of the down/up state are sent,
// and each send waits for the previous one, so the studio sees downs and ups alternate.

export class HoldControl {
  private down = false;
  private chain: Promise<unknown> = Promise.resolve();

  constructor(private readonly sendAction: (action: 'ptt_down' | 'ptt_up') => Promise<unknown>) {}

  get isDown(): boolean {
    return this.down;
  }

  /** Records the new state; sends "ptt_down"/"ptt_up" only when it differs from the last one. */
  set(down: boolean): void {
    if (down === this.down) return;
    this.down = down;
    const action = down ? 'ptt_down' : 'ptt_up';
    const run = () => this.sendAction(action);
    this.chain = this.chain.then(run, run).catch(() => undefined);
  }

  /** Resolves once every queued send has finished. */
  settled(): Promise<unknown> {
    return this.chain;
  }
}
