// The one read hook of the main page's screens: only the newest read's answer or failure is taken in, a failure meets
// the screen's unauthenticated rule first (either of the two), polling asks one question at a time and stops with
// what is shown, and a read sent at each keystroke goes out once typing pauses.
import { act, createElement } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../shared/service-request';
import type { DeadlineAnalysis } from '../shared/service-surface';
import { NOT_AUTHENTICATED } from '../shared/session';
import { endsSession, endsSessionOn401 } from '../main/service/unauthenticated';
import { useServiceRead, type ServiceRead, type ServiceReadOptions } from '../main/service/use-service-read';
import { pagePerTest } from './test-page';

const page = pagePerTest();

afterEach(() => {
  vi.useRealTimers();
});

/** Reads that stay open until the test settles them, each with the arguments it was made with. */
function openReads<T, A extends unknown[]>() {
  const asked: { args: A; resolve: (answer: T) => void; reject: (failure: unknown) => void }[] = [];
  const read = (...args: A) => new Promise<T>((resolve, reject) => asked.push({ args, resolve, reject }));
  return { asked, read };
}

/** The hook in a component drawn into the page; `shown()` is what it gives on the latest render. */
function drawRead<T, A extends unknown[] = []>(read: (...args: A) => Promise<T>, options: ServiceReadOptions<T, A>) {
  let latest: ServiceRead<T, A> | undefined;
  const Probe = () => {
    latest = useServiceRead(read, options);
    return null;
  };
  act(() => page.root.render(createElement(Probe)));
  return () => latest as ServiceRead<T, A>;
}

const settle = (work: () => void) => act(async () => work());

describe('reads that overlap', () => {
  it('takes in only the newest read, shows a failure with its text, and nothing once the component is gone', async () => {
    const { asked, read } = openReads<string, []>();
    const shown = drawRead(read, { onUnauthenticated: null, log: 'names load failed', failureText: 'Falhou.' });
    expect(shown().loading).toBe(true);
    await settle(() => void shown().reload());
    expect(asked).toHaveLength(2);

    // The entry read answers after the retry: its answer, and then its failure, are dropped.
    await settle(() => asked[1]?.resolve('newer'));
    await settle(() => asked[0]?.resolve('older'));
    expect(shown()).toMatchObject({ data: 'newer', failed: false, error: null, loading: false });

    await settle(() => void shown().reload());
    await settle(() => void shown().reload());
    await settle(() => asked[3]?.reject(new Error('network')));
    await settle(() => asked[2]?.reject(new Error('older network')));
    // What was shown stays beside the failure.
    expect(shown()).toMatchObject({ data: 'newer', failed: true, error: 'Falhou.', loading: false });
    expect(vi.mocked(console.error).mock.calls).toEqual([['names load failed', new Error('network')]]);

    await settle(() => void shown().reload());
    act(() => page.root.unmount());
    await settle(() => asked[4]?.resolve('after leaving'));
    expect(shown().data).toBe('newer');
    await settle(() => void shown().reload());
    expect(asked).toHaveLength(5);
  });
});

describe('the two unauthenticated rules', () => {
  const refused = new ApiError(401, 'unauthenticated', 'Sessão inválida.');
  const nobody = new Error(NOT_AUTHENTICATED);
  it.each([
    ['a 401, by the screens’ rule', endsSession, refused, true],
    ['no signed-in user, by the screens’ rule', endsSession, nobody, true],
    ['a 401, by the settings cards’ rule', endsSessionOn401, refused, true],
    ['no signed-in user, by the settings cards’ rule', endsSessionOn401, nobody, false],
  ])('%s', async (_, rule, failure, ends) => {
    const expire = vi.fn();
    const { asked, read } = openReads<string, []>();
    const shown = drawRead(read, {
      onUnauthenticated: (error) => rule(error, expire),
      log: 'names load failed',
      failureText: 'Falhou.',
    });
    await settle(() => void shown().reload());
    // The older read's refusal counts too: a session it ended asks for nothing more.
    await settle(() => asked[0]?.reject(failure));
    expect(expire).toHaveBeenCalledTimes(ends ? 1 : 0);
    await settle(() => asked[1]?.reject(failure));
    expect(expire).toHaveBeenCalledTimes(ends ? 2 : 0);
    expect(shown().error).toBe(ends ? null : 'Falhou.');
    expect(vi.mocked(console.error).mock.calls).toEqual(ends ? [] : [['names load failed', failure]]);
  });
});

const status = (running: boolean, analyzed: number): DeadlineAnalysis => ({
  running,
  analyzed,
  total: 10,
  failed: 0,
  detected: 0,
  finishedAt: running ? null : '2025-03-20T10:00:00Z',
});

/** A deadline analysis's status, asked every 2.5 s while it runs, started by an answer got elsewhere. */
function drawPolling() {
  vi.useFakeTimers();
  const { asked, read } = openReads<DeadlineAnalysis, []>();
  const applied: DeadlineAnalysis[] = [];
  const shown = drawRead(read, {
    onUnauthenticated: null,
    log: null,
    failureText: null,
    onEntry: false,
    repeatWhile: (answer) => answer.running,
    intervalMs: 2500,
    taken: (answer) => applied.push(answer),
  });
  const tick = () => act(() => vi.advanceTimersByTime(2500));
  return { asked, applied, shown, tick };
}

describe('polling', () => {
  it('asks again only after an answer, and stops at the first answer that is not running', async () => {
    const { asked, applied, shown, tick } = drawPolling();
    act(() => shown().show(status(true, 0)));
    tick();
    expect(asked).toHaveLength(1);
    // The interval passes again while the question is open: no second question.
    tick();
    expect(asked).toHaveLength(1);
    await settle(() => asked[0]?.resolve(status(true, 3)));
    tick();
    expect(asked).toHaveLength(2);
    // A failed question is silent; the next one follows after the interval.
    await settle(() => asked[1]?.reject(new Error('network')));
    expect(applied).toEqual([status(true, 3)]);
    expect(console.error).not.toHaveBeenCalled();
    tick();
    await settle(() => asked[2]?.resolve(status(false, 10)));
    expect(applied.at(-1)).toEqual(status(false, 10));
    expect(shown().data).toEqual(status(false, 10));
    expect(vi.getTimerCount()).toBe(0);
  });

  it('drops a late answer of a polling that was restarted or stopped', async () => {
    const { asked, applied, shown, tick } = drawPolling();
    act(() => shown().show(status(true, 0)));
    tick();
    // A new start while the first question is open: its late "running" must not be applied after the start.
    act(() => shown().show(status(true, 0)));
    await settle(() => asked[0]?.resolve(status(true, 1)));
    expect(applied).toEqual([]);
    tick();
    await settle(() => asked[1]?.resolve(status(false, 10)));
    expect(applied).toEqual([status(false, 10)]);

    act(() => shown().show(status(true, 0)));
    tick();
    act(() => page.root.unmount());
    await settle(() => asked[2]?.resolve(status(true, 2)));
    expect(applied).toEqual([status(false, 10)]);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('reads sent at each keystroke', () => {
  it('sends only the read asked for once typing pauses, and none after a clear', async () => {
    vi.useFakeTimers();
    const { asked, read } = openReads<string, [string]>();
    const shown = drawRead(read, { onUnauthenticated: null, log: 'search failed', failureText: null, onEntry: false, delayMs: 250 });
    act(() => void shown().reload('ab'));
    act(() => vi.advanceTimersByTime(200));
    act(() => void shown().reload('abc'));
    expect(shown().loading).toBe(true);
    await act(async () => vi.advanceTimersByTime(250));
    expect(asked.map((a) => a.args)).toEqual([['abc']]);
    await settle(() => asked[0]?.resolve('found'));
    expect(shown()).toMatchObject({ data: 'found', loading: false });

    act(() => void shown().reload('abcd'));
    act(() => shown().clear());
    await act(async () => vi.advanceTimersByTime(1000));
    expect(asked).toHaveLength(1);
    expect(shown()).toMatchObject({ data: null, loading: false });
  });
});
