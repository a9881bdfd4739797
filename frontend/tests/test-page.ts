// A fresh element and React root for each test of a component, taken down after it. React is told it runs under
// act(), and the console's error line is watched in silence: React reports there every fault a boundary catches, and
// tests check the lines their code writes.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, vi } from 'vitest';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface TestPage {
  host: HTMLElement;
  root: Root;
}

export function pagePerTest(): TestPage {
  const page = {} as TestPage;
  beforeEach(() => {
    page.host = document.createElement('div');
    document.body.append(page.host);
    page.root = createRoot(page.host);
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    act(() => page.root.unmount());
    page.host.remove();
    vi.restoreAllMocks();
  });
  return page;
}
