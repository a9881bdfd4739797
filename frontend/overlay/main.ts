// Overlay card of the overlay probe: the bar drags the window, "Fechar" closes it. Both act on this window only,
// the two shell operations its access rules grant; a refused or failed one is ignored.
import './overlay.css';
import { getCurrentWindow } from '../shared/bridge';

const current = getCurrentWindow();
const ignore = (): void => {};

const bar = document.getElementById('drag-bar');
const close = document.getElementById('close');

bar?.addEventListener('pointerdown', (event) => {
  // The explanation and the button lie outside the bar, so pressing them never drags; nor does a secondary press.
  if (event.button !== 0) return;
  event.preventDefault();
  current.startDragging().catch(ignore);
});

close?.addEventListener('click', () => {
  current.close().catch(ignore);
});
