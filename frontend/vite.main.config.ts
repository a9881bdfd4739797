// Second build: the main page (React). It writes beside the small pages without emptying the folder.
import { createRequire } from 'node:module';
import { resolve } from 'node:path';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';
import { FRONTEND_ROOT, pagesOutDir } from './scripts/pages-out.mjs';

export default defineConfig({
  root: FRONTEND_ROOT,
  publicDir: false,
  plugins: [react()],
  worker: {
    // The answer parser's worker has no document, and the entity decoder of the Markdown parser takes one in its
    // build for pages: the worker takes the decoder's build for places without a document (as the package names
    // for workers) by Node's resolution, where the page's conditions would choose the one for pages.
    plugins: () => [
      {
        name: 'quillmora-worker-entity-decoder',
        enforce: 'pre',
        resolveId: (source, importer) =>
          source === 'decode-named-character-reference' && importer ? createRequire(importer).resolve(source) : null,
      },
    ],
  },
  build: {
    outDir: pagesOutDir(),
    emptyOutDir: false,
    assetsInlineLimit: 0,
    rolldownOptions: {
      input: { index: resolve(FRONTEND_ROOT, 'index.html') },
    },
  },
});
