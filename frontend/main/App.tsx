import { useEffect, useState } from 'react';
import { loadBridge } from './bridge-loader';

interface HostState {
  inDesktopHost: boolean;
  version: string | null;
}

export function App() {
  const [host, setHost] = useState<HostState | null>(null);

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

  return (
    <main className="app">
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
