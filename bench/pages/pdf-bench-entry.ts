// The two sides of the PDF rendering bench, built into one page: the program's loader (library on demand, 720-pixel
// pages as PNG images) and PDF.js used directly, drawing the same pages at the same width into canvases.
import * as pdfjs from 'pdfjs-dist';
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';
import { loadPdfDocument, pdfRenderWidth } from '../../frontend/main/pdf/load-pdf';

async function throughModule(bytes: Uint8Array, pages: number): Promise<number> {
  const document = await loadPdfDocument(bytes);
  let pixels = 0;
  for (let n = 1; n <= pages; n += 1) pixels += (await document.renderPage(n)).dataUrl.length;
  await document.destroy();
  return pixels;
}

async function bare(bytes: Uint8Array, pages: number): Promise<number> {
  pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;
  const task = pdfjs.getDocument({ data: bytes.slice() });
  const document = await task.promise;
  let drawn = 0;
  for (let n = 1; n <= pages; n += 1) {
    const page = await document.getPage(n);
    const viewport = page.getViewport({ scale: pdfRenderWidth / page.getViewport({ scale: 1 }).width });
    const canvas = window.document.createElement('canvas');
    canvas.width = Math.round(viewport.width);
    canvas.height = Math.round(viewport.height);
    await page.render({ canvas, viewport }).promise;
    drawn += canvas.width;
  }
  await task.destroy();
  return drawn;
}

Object.assign(window, {
  benchRun: async (side: 'module' | 'bare', base64: string, pages: number) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const started = performance.now();
    await (side === 'module' ? throughModule(bytes, pages) : bare(bytes, pages));
    return performance.now() - started;
  },
});
