import { useEffect, useState } from 'react';
import { replacePage } from '../shared/session';
import { loadBridge } from './bridge-loader';
import { appServices } from './service/app-services';
import { startMainPage } from './startup';
import { pageStores, useSessionStore } from './stores/page-stores';

interface HostState {
  inDesktopHost: boolean;
  version: string | null;
}

/** After a sign-out the desktop program's window goes back to the sign-in page; a browser keeps the page. */
async function leaveForSignIn(): Promise<void> {
  const bridge = await loadBridge();
  if (bridge.inDesktopHost) replacePage('./login.html');
}

async function provisionSpeechModel(): Promise<void> {
  const bridge = await loadBridge();
  if (bridge.inDesktopHost) await bridge.invoke('meetings_model_provision');
}

export function App() {
  const [host, setHost] = useState<HostState | null>(null);
  const sessionStatus = useSessionStore((state) => state.status);

  useEffect(() => {
    let live = true;
    loadBridge()
      .then(async (bridge) => {
        const version = bridge.inDesktopHost ? await bridge.invoke<string>('plugin:app|version').catch(() => null) : null;
        if (live) setHost({ inDesktopHost: bridge.inDesktopHost, version });
      })
      .catch((error: unknown) => console.error('bridge failed to load', error));
    return () => {
      live = false;
    };
  }, []);

  useEffect(
    () =>
      startMainPage({
        stores: pageStores(() => void leaveForSignIn()),
        api: appServices().api,
        provisionModel: provisionSpeechModel,
      }),
    [],
  );

  return (
    <main className="app" data-session={sessionStatus}>
      <img className="app-mark" src="/quillmora-mark.png" alt="" width={96} height={93} />
      <h1>Quillmora</h1>
      {host && (
        <p className="app-muted">
          {host.inDesktopHost ? 'No aplicativo desktop.' : 'Fora do aplicativo desktop (navegador).'}
          {host.version && ` Versão ${host.version}.`}
        </p>
      )}
    </main>
  );
}
