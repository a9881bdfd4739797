// The deadline analysis polling: one question at a time, answers applied only when newer than the last applied one
// and from the polling under way, silent failures, and a stop that drops what is still on its way.
import { describe, expect, it } from 'vitest';
import type { DeadlineAnalysis } from '../shared/service-surface';
import { AnalysisPolling, type PollTimers } from '../main/screens/deadlines/analysis-polling';

const status = (running: boolean, analyzed: number): DeadlineAnalysis => ({
  running,
  analyzed,
  total: 10,
  failed: 0,
  detected: 0,
  finishedAt: running ? null : '2025-03-20T10:00:00Z',
});

/** Timers run only when told; questions stay open until the test settles them. */
function rig() {
  const due: (() => void)[] = [];
  const timers: PollTimers = {
    setTimeout: (callback) => {
      due.push(callback);
      return callback;
    },
    clearTimeout: (handle) => {
      const index = due.indexOf(handle as () => void);
      if (index >= 0) due.splice(index, 1);
    },
  };
  const questions: { resolve: (s: DeadlineAnalysis) => void; reject: (e: Error) => void }[] = [];
  const applied: DeadlineAnalysis[] = [];
  const polling = new AnalysisPolling(
    () => new Promise((resolve, reject) => questions.push({ resolve, reject })),
    (s) => applied.push(s),
    timers,
  );
  const tick = () => due.splice(0).forEach((callback) => callback());
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  return { polling, questions, applied, tick, settle, due };
}

describe('deadline analysis polling', () => {
  it('asks again only after an answer, and stops at the first answer that is not running', async () => {
    const { polling, questions, applied, tick, settle, due } = rig();
    polling.start();
    tick();
    expect(questions).toHaveLength(1);
    // The interval passes again while the question is open: no second question.
    tick();
    expect(questions).toHaveLength(1);
    questions[0]?.resolve(status(true, 3));
    await settle();
    tick();
    expect(questions).toHaveLength(2);
    questions[1]?.reject(new Error('network'));
    await settle();
    expect(applied).toEqual([status(true, 3)]);
    tick();
    questions[2]?.resolve(status(false, 10));
    await settle();
    expect(applied.at(-1)).toEqual(status(false, 10));
    expect(due).toHaveLength(0);
  });

  it('drops a late answer of a polling that was restarted or stopped', async () => {
    const { polling, questions, applied, tick, settle } = rig();
    polling.start();
    tick();
    // A new start while the first question is open: its late "running" must not be applied after "finished".
    polling.start();
    tick();
    questions[1]?.resolve(status(false, 10));
    await settle();
    questions[0]?.resolve(status(true, 1));
    await settle();
    expect(applied).toEqual([status(false, 10)]);

    polling.start();
    tick();
    polling.stop();
    questions[2]?.resolve(status(true, 2));
    await settle();
    expect(applied).toEqual([status(false, 10)]);
  });
});
