// A fault while drawing one message or card shows as a failure of that item alone, and a fault anywhere else leaves
// the window with a message and a way back, never dark.
import { act, createElement, type ReactNode } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { MessageList } from '../main/screens/conversation';
import type { Message } from '../main/stores/workspace-store';
import { FAILURE_TEXTS, ItemFailure, WindowFailure } from '../main/ui/failure-boundary';
import { pagePerTest } from './test-page';

const page = pagePerTest();

const draw = (node: ReactNode) => act(() => page.root.render(node));

const message = (id: string, role: Message['role'], over: Record<string, unknown> = {}): Message =>
  ({ id, role, createdAt: 0, text: `texto ${id}`, status: role === 'AI' ? 'done' : undefined, citations: [], requiresHumanReview: false, ...over }) as Message;

const Throws = (): ReactNode => {
  throw new Error('cannot draw');
};

describe('messages', () => {
  it.each([
    ['a question whose text is an object', message('q2', 'USER', { text: { a: 1 } })],
    ['an answer whose citations are missing', message('a2', 'AI', { citations: null })],
  ])('%s fails alone', (_, broken) => {
    draw(
      createElement(MessageList, {
        messages: [message('q1', 'USER'), broken, message('a1', 'AI')],
        toolLabel: undefined,
        hideEmptyStreaming: false,
      }),
    );
    expect(page.host.textContent).toContain('texto q1');
    expect(page.host.textContent).toContain('texto a1');
    expect([...page.host.querySelectorAll('[data-failed]')].map((e) => [e.getAttribute('data-failed'), e.textContent])).toEqual([
      ['message', FAILURE_TEXTS.message],
    ]);
    expect(console.error).toHaveBeenCalledWith('a message failed', expect.any(Error));
  });
});

describe('cards and the window', () => {
  it('a card that cannot be drawn says so in its place, beside the others', () => {
    draw(
      createElement('div', null, [
        createElement(ItemFailure, { key: 1, kind: 'card', children: createElement(Throws) }),
        createElement(ItemFailure, { key: 2, kind: 'card', children: createElement('p', null, 'outro cartão') }),
      ]),
    );
    expect(page.host.querySelector('[data-failed="card"]')?.textContent).toBe(FAILURE_TEXTS.card);
    expect(page.host.textContent).toContain('outro cartão');
  });

  it('a fault outside every screen leaves the window a message and a reload', () => {
    const reload = vi.fn();
    draw(createElement(WindowFailure, { reload, children: createElement(Throws) }));
    expect(page.host.querySelector('[role="alert"] h1')?.textContent).toBe(FAILURE_TEXTS.windowHeading);
    expect(page.host.textContent).toContain(FAILURE_TEXTS.window);
    act(() => page.host.querySelector('button')?.click());
    expect(reload).toHaveBeenCalledOnce();
    expect(console.error).toHaveBeenCalledWith('the window failed', expect.any(Error));
  });
});
