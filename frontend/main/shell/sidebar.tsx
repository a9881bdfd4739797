// The dark sidebar: the office's logo, "Nova conversa", the three most recent conversations and the two groups of
// the view table. The current place carries the accent and aria-current.
import { Plus } from 'lucide-react';
import { shownText } from '../format';
import { isActiveView, SIDEBAR_GROUPS, VIEW_TABLE, viewRoute, type Route } from '../routes';
import type { Thread } from '../stores/workspace-store';
import { KeyCap } from '../ui/primitives';
import { VIEW_ICONS } from './icons';

export interface SidebarProps {
  route: Route;
  threads: readonly Thread[];
  logoUrl: string | null;
  /** Decorative window dots, drawn only outside the desktop program. */
  windowDots: boolean;
  navigate: (route: Route) => void;
  openConversation: (id: string) => void;
  newConversation: () => void;
}

export function Sidebar({ route, threads, logoUrl, windowDots, navigate, openConversation, newConversation }: SidebarProps) {
  const recent = threads.slice(0, 3);
  return (
    <nav className="qm-sidebar" aria-label="Navegação principal">
      <div className="qm-sidebar-head">
        {windowDots && (
          <div className="qm-window-dots" aria-hidden="true">
            <span style={{ background: '#ff5f57' }} />
            <span style={{ background: '#febc2e' }} />
            <span style={{ background: '#28c840' }} />
          </div>
        )}
        <div className="qm-brand">
          {logoUrl ? (
            <img className="qm-brand-logo" src={logoUrl} alt="Logo do escritório" />
          ) : (
            <img className="qm-brand-logo" src="/quillmora-mark.png" alt="Quillmora" />
          )}
          <span className="qm-brand-name">Quillmora</span>
        </div>
      </div>
      <button type="button" className="qm-new-conversation" onClick={newConversation}>
        <Plus size={16} aria-hidden="true" />
        <span>Nova conversa</span>
        <KeyCap dark>⌘N</KeyCap>
      </button>
      <div className="qm-sidebar-scroll">
        {recent.length > 0 && (
          <div className="qm-nav-group">
            <h2 className="qm-nav-title">Recentes</h2>
            <ul>
              {recent.map((thread) => {
                const open = route.kind === 'conversation' && route.threadId === thread.id;
                return (
                  <li key={thread.id}>
                    <button
                      type="button"
                      className={open ? 'qm-nav-item is-recent is-active' : 'qm-nav-item is-recent'}
                      aria-current={open ? 'page' : undefined}
                      onClick={() => openConversation(thread.id)}
                      title={shownText(thread.title)}
                    >
                      <span className="qm-nav-label" dir="auto">
                        {shownText(thread.title)}
                      </span>
                    </button>
                  </li>
                );
              })}
            </ul>
          </div>
        )}
        {SIDEBAR_GROUPS.map((group) => (
          <div className="qm-nav-group" key={group.title}>
            <h2 className="qm-nav-title">{group.title}</h2>
            <ul>
              {group.views.map((view) => {
                const Icon = VIEW_ICONS[view];
                const active = isActiveView(view, route);
                return (
                  <li key={view}>
                    <button
                      type="button"
                      className={active ? 'qm-nav-item is-active' : 'qm-nav-item'}
                      aria-current={active ? 'page' : undefined}
                      data-view={view}
                      onClick={() => navigate(viewRoute(view))}
                    >
                      <Icon size={16} aria-hidden="true" className="qm-nav-icon" />
                      <span className="qm-nav-label">{VIEW_TABLE[view].label}</span>
                    </button>
                  </li>
                );
              })}
            </ul>
          </div>
        ))}
      </div>
    </nav>
  );
}
