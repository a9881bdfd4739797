// Second build: the main page (React). It writes beside the small pages without emptying the folder.
import { resolve } from 'node:path';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';
import { FRONTEND_ROOT, pagesOutDir } from './scripts/pages-out.mjs';

export default defineConfig({
  root: FRONTEND_ROOT,
  publicDir: false,
  plugins: [react()],
  build: {
    outDir: pagesOutDir(),
    emptyOutDir: false,
    assetsInlineLimit: 0,
    rolldownOptions: {
      input: { index: resolve(FRONTEND_ROOT, 'index.html') },
    },
  },
});
