// First build: the four small pages (plain TypeScript). It empties the output folder and copies public/.
// Shared code lands in one chunk per set of pages using it: "session" (sign-in, onboarding, gate), "access"
// (sign-in, onboarding; with their style sheet) and "event" (the bridge: sign-in, gate, overlay), plus the
// module-preload helper. A new module shared by another set of pages would add a chunk, so shared code goes into
// one of those modules.
import { resolve } from 'node:path';
import { defineConfig } from 'vite';
import { FRONTEND_ROOT, pagesOutDir } from './scripts/pages-out.mjs';

const page = (name: string) => resolve(FRONTEND_ROOT, `${name}.html`);
// Matches the named files of shared/, whichever path separator the platform uses.
const shared = (...files: string[]) =>
  new RegExp(`[\\\\/]shared[\\\\/](${files.map((f) => f.replaceAll('.', '\\.')).join('|')})$`);

export default defineConfig({
  root: FRONTEND_ROOT,
  publicDir: 'public',
  build: {
    outDir: pagesOutDir(),
    emptyOutDir: true,
    assetsInlineLimit: 0,
    rolldownOptions: {
      input: {
        login: page('login'),
        onboarding: page('onboarding'),
        gate: page('gate'),
        overlay: page('overlay'),
      },
      output: {
        // Named after what they hold, not after whichever module the bundler would pick.
        codeSplitting: {
          groups: [
            { name: 'event', test: shared('bridge.ts', 'bridge-contract.ts', 'core.ts', 'event.ts') },
            { name: 'access', test: shared('onboarding-state.ts', 'access.css') },
            { name: 'session', test: shared('session.ts', 'build-settings.ts') },
          ],
        },
      },
    },
  },
});
