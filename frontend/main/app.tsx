// The root component: sets the page's data layer going once, then shows, first match wins, the restoring screen
// while the session is restored, the no-session card, the restoring screen while the profile loads, the first-run
// wizard, and otherwise the shell.
import { useEffect } from 'react';
import { replacePage } from '../shared/session';
import { loadBridge } from './bridge-loader';
import { inDesktopHost } from './host';
import { appServices } from './service/app-services';
import { FirstRunWizardCard, NoSessionCard, RestoringScreen } from './shell/gate-screens';
import { Shell } from './shell/shell';
import { startMainPage } from './startup';
import { pageStores, useProfileStore, useSessionStore } from './stores/page-stores';

/** After a sign-out the desktop program's window goes back to the sign-in page; a browser keeps the page. */
function leaveForSignIn(): void {
  if (inDesktopHost) replacePage('./login.html');
}

// The stores are made here, before any component subscribes to them, so the first one made knows where a sign-out
// leads.
const stores = pageStores(leaveForSignIn);

async function provisionSpeechModel(): Promise<void> {
  const bridge = await loadBridge();
  await bridge.invoke('meetings_model_provision');
}

export function App() {
  const sessionStatus = useSessionStore((state) => state.status);
  const profileStatus = useProfileStore((state) => state.status);
  const wizardOpen = useProfileStore((state) => state.wizardOpen);

  useEffect(
    () =>
      startMainPage({
        stores,
        api: appServices().api,
        ...(inDesktopHost ? { provisionModel: provisionSpeechModel } : {}),
      }),
    [],
  );

  let content;
  if (sessionStatus === 'loading') content = <RestoringScreen />;
  else if (sessionStatus !== 'ready') content = <NoSessionCard expired={sessionStatus === 'expired'} inDesktopHost={inDesktopHost} />;
  else if (profileStatus === 'idle' || profileStatus === 'loading') content = <RestoringScreen />;
  else if (wizardOpen) content = <FirstRunWizardCard profile={stores.profile} />;
  else content = <Shell />;

  return (
    <div className="qm-app" data-session={sessionStatus} data-profile={profileStatus}>
      {content}
    </div>
  );
}
