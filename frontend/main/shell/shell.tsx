// The shell around every screen: sidebar, top bar, the route's content with the context panel where it belongs,
// and above everything the command palette and the call overlay.
import { useEffect, useMemo } from 'react';
import { acceptableGivenUrl, inDesktopHost } from '../host';
import { officeProfileCache, useOfficeProfile } from '../office-profile-cache';
import { routeLabel, showsContextPanel, viewRoute } from '../routes';
import { CallOverlay } from '../screens/meetings/call-overlay';
import { appServices } from '../service/app-services';
import { endsPageSession, pageStores, useProfileStore, useSessionStore, useWorkspaceStore } from '../stores/page-stores';
import { prefetchScreens, RouteContent } from '../views';
import { CommandPalette } from './command-palette';
import { ContextPanel } from './context-panel';
import type { PaletteItem } from './palette-model';
import { useShellShortcuts } from './shortcuts';
import { Sidebar } from './sidebar';
import { displayNameOf, TopBar } from './top-bar';

/** The name of the performance mark set once the shell has first been painted, for measuring the page's start. */
export const SHELL_PAINTED_MARK = 'qm-shell-painted';

/** Marks the shell's first paint, then fetches the other screens while the user looks at the first. */
function afterFirstPaint(): void {
  if (performance.getEntriesByName(SHELL_PAINTED_MARK).length > 0) return;
  // A frame callback runs just before the frame is painted; a task queued from it runs once it has been.
  requestAnimationFrame(() =>
    setTimeout(() => {
      if (performance.getEntriesByName(SHELL_PAINTED_MARK).length === 0) performance.mark(SHELL_PAINTED_MARK);
      prefetchScreens();
    }, 0),
  );
}

export function Shell() {
  const workspace = pageStores().workspace.getState();
  const route = useWorkspaceStore((s) => s.route);
  const threads = useWorkspaceStore((s) => s.threads);
  const paletteOpen = useWorkspaceStore((s) => s.paletteOpen);
  const notificationsOpen = useWorkspaceStore((s) => s.notificationsOpen);
  const overlayOpen = useWorkspaceStore((s) => s.overlay.open);
  const organization = useSessionStore((s) => s.organization);
  const organizationNotice = useSessionStore((s) => s.organizationNotice);
  const email = useSessionStore((s) => s.session?.email ?? null);
  const lastConsultedProcess = useSessionStore((s) => s.lastConsultedProcess);
  const profile = useProfileStore((s) => s.profile);
  // The sidebar is shown as long as the shell: the shell reads the profile for its logo.
  const officeProfile = useOfficeProfile(officeProfileCache());

  const actions = useMemo(
    () => ({
      togglePalette: () => workspace.setPaletteOpen(!pageStores().workspace.getState().paletteOpen),
      newConversation: () => workspace.newConversation(),
      toggleOverlay: () => workspace.toggleOverlay(),
    }),
    [workspace],
  );
  useShellShortcuts(actions, overlayOpen, workspace.closeOverlay);
  useEffect(afterFirstPaint, []);

  const runItem = (item: PaletteItem) => {
    if (item.action.kind === 'view') workspace.navigate(viewRoute(item.action.view));
    else if (item.action.kind === 'new-conversation') workspace.newConversation();
    else workspace.toggleOverlay();
  };

  const shell = (
    <div className="qm-shell" data-route={route.kind === 'view' ? route.view : 'conversation'}>
      <Sidebar
        route={route}
        threads={threads}
        logoUrl={acceptableGivenUrl(officeProfile?.logoUrl, appServices().config.apiBaseUrl)}
        windowDots={!inDesktopHost}
        navigate={workspace.navigate}
        openConversation={workspace.openConversation}
        newConversation={workspace.newConversation}
      />
      <div className="qm-column">
        <TopBar
          organizationName={organization?.name ?? null}
          organizationNotice={organizationNotice}
          placeLabel={routeLabel(route)}
          displayName={displayNameOf(profile, email)}
          notificationsOpen={notificationsOpen}
          openPalette={() => workspace.setPaletteOpen(true)}
          signOut={() => void pageStores().session.getState().signOut()}
          toggleOverlay={workspace.toggleOverlay}
          setNotificationsOpen={workspace.setNotificationsOpen}
          focusComposer={workspace.focusComposer}
        />
        <div className="qm-body">
          <main className="qm-main">
            <RouteContent route={route} />
          </main>
          {showsContextPanel(route) && (
            <ContextPanel
              organizationName={organization?.name ?? null}
              organizationNotice={organizationNotice}
              lastConsultedProcess={lastConsultedProcess}
            />
          )}
        </div>
      </div>
      {paletteOpen && (
        <CommandPalette
          search={(query, caseId) => appServices().api.searchContext(query, caseId)}
          run={runItem}
          close={() => workspace.setPaletteOpen(false)}
          endsSession={endsPageSession}
        />
      )}
      <CallOverlay open={overlayOpen} close={workspace.closeOverlay} />
    </div>
  );

  // In a browser (development only) the shell sits in a window frame over a dark canvas.
  return inDesktopHost ? shell : <div className="qm-browser-canvas">{shell}</div>;
}
