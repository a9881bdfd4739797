// The addresses a test build of the pages is made with. Nothing answers at them: each scenario's browser context
// routes them to the built pages and to the fakes, which run on ephemeral loopback ports, so test files can run
// side by side with one build.
export const PAGES_ORIGIN = 'http://app.quillmora.test';
export const API_ORIGIN = 'http://api.quillmora.test';
export const AUTH_EMULATOR_ORIGIN = 'http://auth.quillmora.test';

export const TEST_FIREBASE = {
  apiKey: 'fake-api-key-for-page-tests',
  authDomain: 'quillmora-test.firebaseapp.com',
  projectId: 'quillmora-test',
  appId: '1:000000000000:web:0000000000000000',
};

export const TEST_SOURCE_REVISION = '3f9c2ab81d0e5f';

/** The build environment of a test build: development mode, the fakes' addresses, a fixed revision. */
export function testBuildEnv(outDir: string): Record<string, string> {
  return {
    NODE_ENV: 'development',
    QM_PAGES_OUT: outDir,
    VITE_QM_API_BASE_URL: API_ORIGIN,
    VITE_QM_AUTH_EMULATOR_URL: AUTH_EMULATOR_ORIGIN,
    VITE_QM_SOURCE_REVISION: TEST_SOURCE_REVISION,
    VITE_QM_FIREBASE_API_KEY: TEST_FIREBASE.apiKey,
    VITE_QM_FIREBASE_AUTH_DOMAIN: TEST_FIREBASE.authDomain,
    VITE_QM_FIREBASE_PROJECT_ID: TEST_FIREBASE.projectId,
    VITE_QM_FIREBASE_APP_ID: TEST_FIREBASE.appId,
  };
}

/** Every Firebase web-configuration variable a deployment's build sets. */
export const FIREBASE_BUILD_VARIABLES = [
  'VITE_QM_FIREBASE_API_KEY',
  'VITE_QM_FIREBASE_AUTH_DOMAIN',
  'VITE_QM_FIREBASE_PROJECT_ID',
  'VITE_QM_FIREBASE_APP_ID',
  'VITE_QM_FIREBASE_FIRESTORE_DATABASE_ID',
  'VITE_QM_FIREBASE_STORAGE_BUCKET',
  'VITE_QM_FIREBASE_MESSAGING_SENDER_ID',
  'VITE_QM_FIREBASE_MEASUREMENT_ID',
] as const;

/**
 * A release build made the way `scripts/start` makes one when the deployment's Firebase web configuration is not
 * in the environment: production mode, every Firebase variable blank (also when the test run's own environment
 * holds one), and the fake service as the service address.
 */
export function buildEnvWithoutFirebase(outDir: string): Record<string, string> {
  return {
    NODE_ENV: 'production',
    QM_PAGES_OUT: outDir,
    VITE_QM_API_BASE_URL: API_ORIGIN,
    VITE_QM_SOURCE_REVISION: TEST_SOURCE_REVISION,
    ...Object.fromEntries(FIREBASE_BUILD_VARIABLES.map((name) => [name, ''])),
  };
}
