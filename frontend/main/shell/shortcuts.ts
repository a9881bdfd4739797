// The shell's keyboard shortcuts: one listener on the window while the shell is shown, and one for Escape while the
// overlay is open. Each cancels the key's default action.
import { useEffect } from 'react';

export interface ShortcutActions {
  togglePalette: () => void;
  newConversation: () => void;
  toggleOverlay: () => void;
}

/** Which shell shortcut a key press is, if any. Alt+Space goes by the physical key, whatever the layout types. */
export function shortcutOf(event: Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'metaKey' | 'altKey'>): keyof ShortcutActions | null {
  const command = event.ctrlKey || event.metaKey;
  const key = event.key.toLowerCase();
  if (command && key === 'k') return 'togglePalette';
  if (command && key === 'n') return 'newConversation';
  if (event.altKey && event.code === 'Space') return 'toggleOverlay';
  return null;
}

export function useShellShortcuts(actions: ShortcutActions, overlayOpen: boolean, closeOverlay: () => void): void {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const shortcut = shortcutOf(event);
      if (!shortcut) return;
      event.preventDefault();
      actions[shortcut]();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [actions]);

  useEffect(() => {
    if (!overlayOpen) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      closeOverlay();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [overlayOpen, closeOverlay]);
}
