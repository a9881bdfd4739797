// What a person reads: the characters of an element in the order the page draws them, line by line from the top and
// each line from left to right, as the layout placed each character. The text of the document (textContent,
// innerText) keeps the order the characters were written in; an override or a mark reorders only the drawing, so a
// check of direction controls looks here.
import type { Locator } from 'playwright-core';

/**
 * The element's drawn characters, left to right and line by line, the lines of a wrapped name read on without a
 * break; characters drawn with no width (direction controls, joiners, a space at a wrap) are left out. For
 * left-to-right text.
 */
export function drawnText(element: Locator): Promise<string> {
  return element.evaluate((root) => {
    const drawn: { text: string; left: number; middle: number; height: number }[] = [];
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent ?? '';
      for (let at = 0; at < text.length; ) {
        const size = (text.codePointAt(at) ?? 0) > 0xffff ? 2 : 1;
        const range = document.createRange();
        range.setStart(node, at);
        range.setEnd(node, at + size);
        const box = range.getBoundingClientRect();
        if (box.width > 0) drawn.push({ text: text.slice(at, at + size), left: box.left, middle: box.top + box.height / 2, height: box.height });
        at += size;
      }
    }
    // A character belongs to the line whose middle lies within half its height of its own.
    drawn.sort((a, b) => a.middle - b.middle);
    const lines: (typeof drawn)[] = [];
    for (const character of drawn) {
      const line = lines[lines.length - 1];
      const first = line?.[0];
      if (line && first && Math.abs(character.middle - first.middle) < first.height / 2) line.push(character);
      else lines.push([character]);
    }
    return lines.map((line) => line.sort((a, b) => a.left - b.left).map((c) => c.text).join('')).join('');
  });
}

/** The direction controls: embeddings and overrides, isolates and marks. */
export const DIRECTION_CONTROL = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/;
