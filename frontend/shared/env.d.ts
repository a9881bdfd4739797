/// <reference types="vite/client" />

import type { DevelopmentEnv, ReleaseEnv } from './build-settings';

declare global {
  // The VITE_QM_* variables the build-settings module reads; each is absent unless the build's environment sets it.
  interface ImportMetaEnv extends ReleaseEnv, DevelopmentEnv {}
}
