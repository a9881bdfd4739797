// Values fixed when the pages are built, from VITE_QM_* variables in the build's environment. The program's build
// sets at most the service address and the source revision. Development-only values are read solely under
// import.meta.env.DEV, which a production build replaces by false, so their code and values never reach a
// production bundle (scripts/check-bundle.mjs verifies the built output).

export interface FirebaseWebConfig {
  apiKey: string;
  authDomain: string;
  projectId: string;
  appId: string;
  firestoreDatabaseId: string;
  storageBucket: string;
  messagingSenderId: string;
  measurementId: string;
}

export interface DevAuth {
  enabled: boolean;
  userId: string;
  organizationId: string | null;
}

export interface ReleaseSettings {
  /** The service address given at build time, without trailing "/". */
  apiBaseUrl: string;
  /** The source revision the pages were built from; empty when unknown. */
  sourceRevision: string;
  firebase: FirebaseWebConfig;
}

export interface DevelopmentSettings {
  /** Sign-in bypass with a fixed identity, for working on the pages without Firebase. */
  devAuth: DevAuth;
  /** Address of a Firebase Auth emulator or fake; test builds only. */
  authEmulatorUrl: string | null;
}

export type BuildSettings = ReleaseSettings & DevelopmentSettings;

export interface ReleaseEnv {
  VITE_QM_API_BASE_URL?: string;
  VITE_QM_SOURCE_REVISION?: string;
  VITE_QM_FIREBASE_API_KEY?: string;
  VITE_QM_FIREBASE_AUTH_DOMAIN?: string;
  VITE_QM_FIREBASE_PROJECT_ID?: string;
  VITE_QM_FIREBASE_APP_ID?: string;
  VITE_QM_FIREBASE_FIRESTORE_DATABASE_ID?: string;
  VITE_QM_FIREBASE_STORAGE_BUCKET?: string;
  VITE_QM_FIREBASE_MESSAGING_SENDER_ID?: string;
  VITE_QM_FIREBASE_MEASUREMENT_ID?: string;
}

export interface DevelopmentEnv {
  VITE_QM_DEV_AUTH?: string;
  VITE_QM_DEV_USER_ID?: string;
  VITE_QM_DEV_ORGANIZATION_ID?: string;
  VITE_QM_AUTH_EMULATOR_URL?: string;
}

/**
 * The Firebase fields nobody can sign in without, each with the build variable that sets it: every Firebase call
 * needs the key, and the Google sign-in the program's relay runs needs the domain and the project as well.
 */
export const REQUIRED_FIREBASE_SETTINGS: readonly (readonly [keyof FirebaseWebConfig, keyof ReleaseEnv])[] = [
  ['apiKey', 'VITE_QM_FIREBASE_API_KEY'],
  ['authDomain', 'VITE_QM_FIREBASE_AUTH_DOMAIN'],
  ['projectId', 'VITE_QM_FIREBASE_PROJECT_ID'],
];

/** The build variables of the required Firebase fields that `config` leaves blank, in the order above. */
export function missingFirebaseSettings(config: FirebaseWebConfig): string[] {
  return REQUIRED_FIREBASE_SETTINGS.filter(([field]) => !config[field].trim()).map(([, variable]) => variable);
}

/** The service on the developer's own machine, when the build names none. */
export const DEFAULT_API_BASE_URL = 'http://localhost:8080';

const text = (value: string | undefined): string => (value ?? '').trim();

export function readReleaseSettings(env: ReleaseEnv): ReleaseSettings {
  return {
    apiBaseUrl: text(env.VITE_QM_API_BASE_URL).replace(/\/+$/, '') || DEFAULT_API_BASE_URL,
    sourceRevision: text(env.VITE_QM_SOURCE_REVISION),
    firebase: {
      apiKey: text(env.VITE_QM_FIREBASE_API_KEY),
      authDomain: text(env.VITE_QM_FIREBASE_AUTH_DOMAIN),
      projectId: text(env.VITE_QM_FIREBASE_PROJECT_ID),
      appId: text(env.VITE_QM_FIREBASE_APP_ID),
      firestoreDatabaseId: text(env.VITE_QM_FIREBASE_FIRESTORE_DATABASE_ID) || '(default)',
      storageBucket: text(env.VITE_QM_FIREBASE_STORAGE_BUCKET),
      messagingSenderId: text(env.VITE_QM_FIREBASE_MESSAGING_SENDER_ID),
      measurementId: text(env.VITE_QM_FIREBASE_MEASUREMENT_ID),
    },
  };
}

/** What a production build carries: no bypass, no emulator. */
export const DEVELOPMENT_OFF: DevelopmentSettings = Object.freeze({
  devAuth: Object.freeze({ enabled: false, userId: 'dev-user', organizationId: null }),
  authEmulatorUrl: null,
});

export function readDevelopmentSettings(env: DevelopmentEnv): DevelopmentSettings {
  return {
    // Exactly "true": "1" or "yes" leave the bypass off rather than guessing.
    devAuth: {
      enabled: env.VITE_QM_DEV_AUTH === 'true',
      userId: text(env.VITE_QM_DEV_USER_ID) || 'dev-user',
      organizationId: text(env.VITE_QM_DEV_ORGANIZATION_ID) || null,
    },
    authEmulatorUrl: text(env.VITE_QM_AUTH_EMULATOR_URL) || null,
  };
}

// Each variable is named on its own: Vite replaces `import.meta.env.X` by X's value, whereas handing on the whole
// import.meta.env object would inline every VITE_ variable of the build's environment, development ones included.
export const settings: BuildSettings = {
  ...readReleaseSettings({
    VITE_QM_API_BASE_URL: import.meta.env.VITE_QM_API_BASE_URL,
    VITE_QM_SOURCE_REVISION: import.meta.env.VITE_QM_SOURCE_REVISION,
    VITE_QM_FIREBASE_API_KEY: import.meta.env.VITE_QM_FIREBASE_API_KEY,
    VITE_QM_FIREBASE_AUTH_DOMAIN: import.meta.env.VITE_QM_FIREBASE_AUTH_DOMAIN,
    VITE_QM_FIREBASE_PROJECT_ID: import.meta.env.VITE_QM_FIREBASE_PROJECT_ID,
    VITE_QM_FIREBASE_APP_ID: import.meta.env.VITE_QM_FIREBASE_APP_ID,
    VITE_QM_FIREBASE_FIRESTORE_DATABASE_ID: import.meta.env.VITE_QM_FIREBASE_FIRESTORE_DATABASE_ID,
    VITE_QM_FIREBASE_STORAGE_BUCKET: import.meta.env.VITE_QM_FIREBASE_STORAGE_BUCKET,
    VITE_QM_FIREBASE_MESSAGING_SENDER_ID: import.meta.env.VITE_QM_FIREBASE_MESSAGING_SENDER_ID,
    VITE_QM_FIREBASE_MEASUREMENT_ID: import.meta.env.VITE_QM_FIREBASE_MEASUREMENT_ID,
  }),
  ...(import.meta.env.DEV
    ? readDevelopmentSettings({
        VITE_QM_DEV_AUTH: import.meta.env.VITE_QM_DEV_AUTH,
        VITE_QM_DEV_USER_ID: import.meta.env.VITE_QM_DEV_USER_ID,
        VITE_QM_DEV_ORGANIZATION_ID: import.meta.env.VITE_QM_DEV_ORGANIZATION_ID,
        VITE_QM_AUTH_EMULATOR_URL: import.meta.env.VITE_QM_AUTH_EMULATOR_URL,
      })
    : DEVELOPMENT_OFF),
};

if (import.meta.env.DEV && settings.devAuth.enabled) {
  // The marker is what check-bundle looks for: it exists only where the bypass can be switched on.
  console.warn(`QUILLMORA_DEV_BYPASS: entrada de desenvolvimento ligada (usuário ${settings.devAuth.userId})`);
}
