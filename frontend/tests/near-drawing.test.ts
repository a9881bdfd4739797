// The room an answer not drawn yet holds in a conversation's view, reckoned from its text, and which answers are drawn
// as a conversation opens: the newest, as many as fill a view.
import { describe, expect, it } from 'vitest';
import { drawnOnOpening, reckonedHeight, textHeight, waitingHeight } from '../main/screens/conversation/near-drawing';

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

  it('is reckoned once for an answer, however its text is given again, and its frame takes the same room for all', () => {
    const [answer, other] = [{}, {}];
    expect(textHeight(answer, prose(150))).toBe(44);
    expect(textHeight(answer, prose(1_500))).toBe(44);
    expect(waitingHeight(answer, prose(1_500)) - 44).toBe(waitingHeight(other, prose(40)) - 22);
  });
});

describe('the answers drawn as a conversation opens', () => {
  const answersOf = (lines: number[]) => lines.map((count) => ({ text: Array.from({ length: count }, () => prose(10)).join('\n') }));
  const drawn = (answers: { text: string }[], view: number) =>
    [...drawnOnOpening(answers, (answer) => answer.text, view)].map((answer) => answers.indexOf(answer)).sort((a, b) => a - b);

  it.each([
    ['the newest ones that fill the view', [10, 10, 10, 10, 10], 600, [2, 3, 4]],
    ['the newest alone when it is taller than the view', [10, 10, 50], 500, [2]],
    ['every one when all of them fit in the view', [2, 2, 2], 500, [0, 1, 2]],
    ['none of a conversation without answers', [], 500, []],
  ])('are %s', (_, lines, view, indices) => {
    expect(drawn(answersOf(lines), view)).toEqual(indices);
  });
});
