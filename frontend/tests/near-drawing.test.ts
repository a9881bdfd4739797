// The room an answer not drawn yet holds in a conversation's view, reckoned from its text, and which answers are drawn
// as a conversation opens: the newest, as many as fill a view.
import { describe, expect, it, vi } from 'vitest';
import {
  drawnOnOpening,
  MOUNT_STEP,
  NearDrawer,
  MOUNTED_LEAST,
  questionHeight,
  reckonedHeight,
  textHeight,
  unmountedOnOpening,
  waitingHeight,
} from '../main/screens/conversation/near-drawing';

const prose = (characters: number) => 'a'.repeat(characters);
const rows = (count: number) => Array.from({ length: count }, (_, i) => `| Ato ${i} | ${i} dias |`).join('\n');

describe('the room of an answer not drawn yet', () => {
  it.each([
    ['an empty answer takes a line', '', 22],
    ['a short line takes a line', prose(40), 22],
    ['a line of 150 characters takes two lines', prose(150), 44],
    ['paragraphs take their lines and the gap between them', `${prose(40)}\n\n${prose(40)}`, 22 + 10 + 22],
    ['each row of a table takes a row, its head and delimiter too', `${'| Ato | Prazo |\n|---|---|\n'}${rows(100)}`, 102 * 32],
    ['an indented row is a row', '   | Ato | Prazo |', 32],
    ['lines ended by CR LF take what lines ended by LF do', `${prose(40)}\r\n\r\n${prose(40)}`, 22 + 10 + 22],
  ])('%s', (_, text, height) => {
    expect(reckonedHeight(text)).toBe(height);
  });

  it('grows with the answer: a table of 1,600 rows takes some fifty thousand pixels', () => {
    expect(reckonedHeight(rows(1_600))).toBe(1_600 * 32);
  });

  it('is kept for an answer while its text is the same, in whatever object a read gives it, and reckoned again from other words', () => {
    const answer = { id: 'm-kept', text: prose(150) };
    expect([textHeight(answer), waitingHeight(answer) - textHeight(answer)]).toEqual([44, 52]);
    // Drawn, the answer took 900 pixels and its text 700, kept as it is taken out of the page.
    const drawer = new NearDrawer();
    drawer.keepHeight(document.createElement('article'), () => answer, true, 900)();
    drawer.keepHeight(document.createElement('div'), () => answer, false, 700)();
    const heights = (read: { id: string; text: string }) => [waitingHeight(read), textHeight(read)];
    expect(heights({ ...answer })).toEqual([900, 700]);
    expect(heights({ id: answer.id, text: prose(1_500) })).toEqual([52 + 440, 440]);
    // Another answer of the same words has its own heights.
    expect(heights({ id: 'm-other', text: prose(150) })).toEqual([52 + 44, 44]);
  });
});

describe('the answers drawn as a conversation opens', () => {
  const answersOf = (lines: number[]) => lines.map((count, i) => ({ id: `m-${i}`, text: Array.from({ length: count }, () => prose(10)).join('\n') }));
  const drawn = (answers: { id: string; text: string }[], view: number) =>
    [...drawnOnOpening(answers, view)].map((answer) => answers.indexOf(answer)).sort((a, b) => a - b);

  it.each([
    ['the newest ones that fill the view', [10, 10, 10, 10, 10], 600, [2, 3, 4]],
    ['the newest alone when it is taller than the view', [10, 10, 50], 500, [2]],
    ['every one when all of them fit in the view', [2, 2, 2], 500, [0, 1, 2]],
    ['none of a conversation without answers', [], 500, []],
  ])('are %s', (_, lines, view, indices) => {
    expect(drawn(answersOf(lines), view)).toEqual(indices);
  });
});

describe('the messages left out of the page as a conversation opens', () => {
  // Messages given by the room each takes; the gap between two messages is 18 pixels.
  const left = (count: number, height: number, view: number) => unmountedOnOpening(Array.from({ length: count }, () => height), (room) => room, view);

  it.each([
    ['none of a conversation that fits in the least put in the page', MOUNTED_LEAST, 100, 800, 0],
    ['none while those left would not make a step', MOUNTED_LEAST + MOUNT_STEP - 1, 100, 800, 0],
    ['those past the least, once they make a step', MOUNTED_LEAST + MOUNT_STEP, 100, 800, MOUNT_STEP],
    ['those past the least of hundreds of tall messages', 600, 2_000, 800, 600 - MOUNTED_LEAST],
    // 60 messages of 22 + 18 pixels fill 2,400 of the 3 × 1,000 wanted: 15 more are put in the page.
    ['those past three views, where the least do not fill them', 600, 22, 1_000, 600 - 75],
  ])('are %s', (_, count, height, view, expected) => {
    expect(left(count, height, view)).toBe(expected);
  });

  it('reckons a question by its lines, a long one over as many lines as it fills', () => {
    expect(questionHeight('Cabe apelação?')).toBe(20 + 22);
    expect(questionHeight(`${prose(120)}\n\n${prose(10)}`)).toBe(20 + (3 + 1 + 1) * 22);
  });
});

describe('the view kept in place as older messages come in, where the browser does not keep it', () => {
  it('moves the view by what the content above it moved, and not where the browser moved it with the end', async () => {
    // A browser without scroll anchoring, as WebKit.
    vi.stubGlobal('CSS', { supports: (property: string) => !property.includes('overflow-anchor') });
    vi.resetModules();
    const { NearDrawer } = await import('../main/screens/conversation/near-drawing');
    vi.unstubAllGlobals();
    // A view whose top is 100 pixels down the window, 1,000 pixels high, over content of `height`; a message `at`
    // pixels down the content. The browser keeps the view within the content.
    let height = 9_000;
    let top = 5_000;
    const view = {
      get scrollTop() {
        return Math.min(top, height - 1_000);
      },
      set scrollTop(wanted: number) {
        top = Math.max(0, Math.min(wanted, height - 1_000));
      },
      getBoundingClientRect: () => ({ top: 100 }),
    };
    let at = 3_000;
    const message = { getBoundingClientRect: () => ({ top: 100 + at - view.scrollTop }) };
    const drawer = new NearDrawer();
    drawer.attach(view as unknown as Element);
    try {
      // The messages put in above take 30 pixels more than the room they held: the view follows them.
      let placed = drawer.holdPlace(message as unknown as Element);
      [at, height] = [at + 30, height + 30];
      placed();
      expect(view.scrollTop).toBe(5_030);

      // At the end, they take 30 pixels less: the end took the view up with it, and it stays at the end.
      view.scrollTop = height;
      placed = drawer.holdPlace(message as unknown as Element);
      [at, height] = [at - 30, height - 30];
      placed();
      expect(view.scrollTop).toBe(height - 1_000);

      // A message below the view's top: what the view shows does not move.
      const below = { getBoundingClientRect: () => ({ top: 300 }) };
      view.scrollTop = 4_000;
      const still = drawer.holdPlace(below as unknown as Element);
      [at, height] = [at + 500, height + 500];
      still();
      expect(view.scrollTop).toBe(4_000);
    } finally {
      drawer.detach();
    }
  });
});
