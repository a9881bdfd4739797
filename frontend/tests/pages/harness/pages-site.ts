// Serves a built page folder the way the desktop shell's asset protocol does: one trailing "/" dropped, the empty
// path meaning index.html, then the path itself, path + ".html", path + "/index.html", and finally "/index.html".
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.json': 'application/json',
};

export interface Served {
  path: string;
  body: Buffer;
  contentType: string;
}

export async function servePagePath(folder: string, requestPath: string): Promise<Served | null> {
  let path = decodeURIComponent(requestPath).replace(/\/$/, '').replace(/^\//, '');
  if (path === '') path = 'index.html';
  for (const candidate of [path, `${path}.html`, `${path}/index.html`, 'index.html']) {
    const relative = normalize(candidate);
    if (relative.startsWith('..')) continue;
    try {
      const body = await readFile(join(folder, relative));
      return { path: `/${relative}`, body, contentType: TYPES[extname(relative)] ?? 'application/octet-stream' };
    } catch {
      // try the next fallback
    }
  }
  return null;
}
