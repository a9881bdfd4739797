// A conversation's view follows its end while the lawyer is there: as an answer streams or is drawn a slice at a time,
// and as cards come. Once the lawyer scrolls away from the end, the view stays where the lawyer left it until the
// lawyer comes back to the end, or the conversation takes the view there itself (a question asked, a card added).
//
// The layout is read only in scroll events and where the content's size changed, both once the page is laid out.
// Reading it where the content changes (after each token, or right after a slice is drawn) lays out at once all that
// changed since the last frame, in that task: a long task per token in a long conversation, seconds for megabytes.

export interface EndFollower {
  /** Takes the view to the end, there to stay as the content grows, once the content is laid out. */
  toEnd(): void;
  /** Whether the view is kept at the end as the content grows or shrinks. */
  following(): boolean;
  stop(): void;
}

/** Keeps `box`, which scrolls `content`, at its end while its last scroll left it there. */
export function followEnd(box: Element, content: Element): EndFollower {
  // A conversation opens at its end.
  let atEnd = true;
  let top = box.scrollTop;
  const scrolled = () => {
    const now = box.scrollTop;
    // At the end, or further down than before while following it (the program's own scroll to the end).
    atEnd = box.scrollHeight - now - box.clientHeight < 2 || (atEnd && now >= top);
    top = now;
  };
  box.addEventListener('scroll', scrolled, { passive: true });
  const sizes =
    typeof ResizeObserver === 'function'
      ? new ResizeObserver(() => {
          if (atEnd) box.scrollTop = box.scrollHeight;
        })
      : null;
  sizes?.observe(content);
  sizes?.observe(box);
  return {
    toEnd() {
      atEnd = true;
      if (!sizes) {
        box.scrollTop = box.scrollHeight;
        return;
      }
      // Observed anew, the box is reported once the page is laid out, whether its size changed or not.
      sizes.unobserve(box);
      sizes.observe(box);
    },
    following: () => atEnd,
    stop() {
      box.removeEventListener('scroll', scrolled);
      sizes?.disconnect();
    },
  };
}
