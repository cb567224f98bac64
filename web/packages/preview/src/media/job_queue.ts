// A first-in, first-out queue of asynchronous jobs with a bound on how many run at once.

export class JobQueue {
  private readonly waiting: Array<() => void> = [];
  private running = 0;

  /** `limit` is read each time a job could start, so a changed preference applies at once. */
  constructor(private readonly limit: () => number) {}

  /** Runs the job when a place is free; answers its result. */
  run<T>(job: () => Promise<T>): Promise<T> {
    return new Promise<T>((ok, fail) => {
      this.waiting.push(() => {
        this.running++;
        let done: Promise<T>;
        try {
          done = job();
        } catch (e) {
          done = Promise.reject(e);
        }
        done.then(ok, fail).finally(() => {
          this.running--;
          this.pump();
        });
      });
      this.pump();
    });
  }

  /** Jobs running now. */
  get active(): number {
    return this.running;
  }

  private pump(): void {
    while (this.running < Math.max(1, this.limit()) && this.waiting.length > 0) this.waiting.shift()!();
  }
}
