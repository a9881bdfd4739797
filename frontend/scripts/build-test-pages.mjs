// Builds a test build of the pages into a folder of its own: development code paths on, the page tests' Firebase
// project, and the service and the Firebase Auth emulator at the addresses given. The program's own pages never
// come from here: a test build carries the emulator hook that scripts/check-bundle.mjs refuses.
// usage: node scripts/build-test-pages.mjs <folder> <service address> <auth emulator address>
import { isAbsolute, resolve } from 'node:path';
import { build, runnerImport } from 'vite';
import { FRONTEND_ROOT } from './pages-out.mjs';

const [, , outArg, apiBaseUrl, authEmulatorUrl] = process.argv;
if (!outArg || !apiBaseUrl || !authEmulatorUrl) {
  console.error('usage: build-test-pages.mjs <folder> <service address> <auth emulator address>');
  process.exit(2);
}
const outDir = isAbsolute(outArg) ? outArg : resolve(process.cwd(), outArg);

// The same build environment the page scenarios use, so the two kinds of test build differ only in addresses and
// in the form of React below.
const { module: addresses } = await runnerImport(resolve(FRONTEND_ROOT, 'tests/pages/harness/addresses.ts'), {
  root: FRONTEND_ROOT,
  configFile: false,
  logLevel: 'warn',
});
Object.assign(process.env, addresses.testBuildEnv(outDir), {
  VITE_QM_API_BASE_URL: apiBaseUrl,
  VITE_QM_AUTH_EMULATOR_URL: authEmulatorUrl,
});

// React runs in the program as it ships, in its production form: the development code paths above are the pages'
// own (addresses, the emulator hook), while React's development checks (doubled effects, warnings) serve the page
// scenarios' builds. What the program's tests and benchmarks see of the main page's start is then what a user waits.
const productionReact = {
  define: { 'process.env.NODE_ENV': JSON.stringify('production') },
  oxc: { jsx: { development: false } },
};

for (const config of ['vite.pages.config.ts', 'vite.main.config.ts']) {
  await build({ configFile: resolve(FRONTEND_ROOT, config), mode: 'test', logLevel: 'warn', ...productionReact });
}
