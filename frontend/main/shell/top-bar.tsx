// The top bar: where the user is, the palette's search button, who is signed in, and the bar's actions.
import { Bell, LogOut, Search, Sparkles } from 'lucide-react';
import { useEffect, useRef } from 'react';
import { shownText } from '../format';
import { KeyCap } from '../ui/primitives';

export const NOTIFICATIONS_TEXT =
  'Nenhuma notificação — os avisos de prazos e movimentações chegam com os próximos marcos do piloto.';

export interface TopBarProps {
  organizationName: string | null;
  organizationNotice: string | null;
  placeLabel: string;
  displayName: string;
  notificationsOpen: boolean;
  openPalette: () => void;
  signOut: () => void;
  toggleOverlay: () => void;
  setNotificationsOpen: (open: boolean) => void;
  focusComposer: () => void;
}

export function TopBar(props: TopBarProps) {
  const { notificationsOpen, setNotificationsOpen } = props;
  const bell = useRef<HTMLButtonElement>(null);
  const popover = useRef<HTMLDivElement>(null);

  // A press anywhere outside the bell and its popover closes the popover.
  useEffect(() => {
    if (!notificationsOpen) return;
    const onPress = (event: MouseEvent) => {
      const target = event.target as Node;
      if (bell.current?.contains(target) || popover.current?.contains(target)) return;
      setNotificationsOpen(false);
    };
    document.addEventListener('mousedown', onPress);
    return () => document.removeEventListener('mousedown', onPress);
  }, [notificationsOpen, setNotificationsOpen]);

  return (
    <header className="qm-topbar">
      <div className="qm-topbar-place">
        <span title={props.organizationName ? undefined : (props.organizationNotice ?? undefined)} dir="auto">
          {shownText(props.organizationName ?? '') || 'Quillmora'}
        </span>
        <span className="qm-topbar-slash" aria-hidden="true">
          /
        </span>
        <span className="qm-topbar-label">{props.placeLabel}</span>
      </div>
      <button type="button" className="qm-topbar-search" onClick={props.openPalette}>
        <Search size={15} aria-hidden="true" />
        <span>Pesquisar ou executar…</span>
        <span className="qm-topbar-keys" aria-hidden="true">
          <KeyCap>⌘</KeyCap>
          <KeyCap>K</KeyCap>
        </span>
      </button>
      <div className="qm-topbar-actions">
        <span className="qm-topbar-user">{props.displayName}</span>
        <button type="button" className="qm-icon-button" title="Sair da sessão" onClick={props.signOut}>
          <LogOut size={16} aria-hidden="true" />
          <span className="qm-visually-hidden">Sair da sessão</span>
        </button>
        <button
          type="button"
          className="qm-topbar-overlay"
          title="Ativar o assistente discreto (⌥ Espaço)"
          aria-label="Ativar o assistente discreto (⌥ Espaço)"
          onClick={props.toggleOverlay}
        >
          <span className="qm-wide-only">Overlay</span>
          <KeyCap>⌥</KeyCap>
          <KeyCap>Espaço</KeyCap>
        </button>
        <div className="qm-popover-anchor">
          <button
            ref={bell}
            type="button"
            className="qm-icon-button"
            title="Notificações"
            aria-expanded={notificationsOpen}
            onClick={() => setNotificationsOpen(!notificationsOpen)}
          >
            <Bell size={16} aria-hidden="true" />
            <span className="qm-visually-hidden">Notificações</span>
          </button>
          {notificationsOpen && (
            <div ref={popover} className="qm-notifications" role="dialog" aria-label="Notificações">
              <h2>Notificações</h2>
              <p>{NOTIFICATIONS_TEXT}</p>
            </div>
          )}
        </div>
        <button type="button" className="qm-button is-primary is-small" onClick={props.focusComposer}>
          <Sparkles size={14} aria-hidden="true" />
          Quilla IA
        </button>
      </div>
    </header>
  );
}

/** The name the top bar shows for who is signed in. */
export function displayNameOf(
  profile: { professionalName: string | null; fullName: string | null } | null,
  email: string | null | undefined,
): string {
  return profile?.professionalName || profile?.fullName || email || 'Sessão de desenvolvimento';
}
