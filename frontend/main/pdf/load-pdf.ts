// Draws the pages of a PDF as images the page can lay other things over (the signature fields, for one). The PDF
// library and its worker are fetched on the first call only: most sessions never open a PDF, and the library is
// larger than the rest of the main page.
//
// The documents come from outside the office (clients, courts), so the library is started the cautious way. This
// version of it compiles no code from a document (it has no eval path left to switch off) and its display layer
// never runs a document's scripts; XFA forms stay off, and no address of character maps, standard fonts, colour
// profiles or decoders is given, so a document cannot make the page fetch anything.

/** Every page is drawn this many pixels wide; its height follows the page's proportions. */
export const pdfRenderWidth = 720;

export const NO_DRAWING_CONTEXT = 'o navegador não desenhou a página do PDF';

export interface PdfPageImage {
  /** From 1. */
  pageNumber: number;
  /** The page as a PNG image in a data address. */
  dataUrl: string;
  /** The drawn size in pixels, not rounded (the image itself has the rounded size). */
  width: number;
  height: number;
}

export interface PdfDocumentHandle {
  numPages: number;
  renderPage(pageNumber: number): Promise<PdfPageImage>;
  /** Ends the document's work in the worker; the handle draws nothing afterwards. */
  destroy(): Promise<void>;
}

export type PdfDocumentLoader = (bytes: Uint8Array) => Promise<Pick<PdfDocumentHandle, 'numPages' | 'renderPage'> & Partial<PdfDocumentHandle>>;

/** The canvas as a PNG data address, encoded off the main thread where the browser can. */
async function pngDataUrl(canvas: HTMLCanvasElement): Promise<string> {
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
  if (!blob) return canvas.toDataURL('image/png');
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error(NO_DRAWING_CONTEXT));
    reader.readAsDataURL(blob);
  });
}

type PdfLibrary = typeof import('pdfjs-dist');

let library: Promise<PdfLibrary> | null = null;

function pdfLibrary(): Promise<PdfLibrary> {
  library ??= Promise.all([import('pdfjs-dist'), import('./pdf.worker.min')]).then(([pdfjs, worker]) => {
    pdfjs.GlobalWorkerOptions.workerSrc = worker.default;
    return pdfjs;
  });
  // A failed fetch (a dropped connection) may succeed on the next document.
  library.catch(() => {
    library = null;
  });
  return library;
}

export async function loadPdfDocument(bytes: Uint8Array): Promise<PdfDocumentHandle> {
  const pdfjs = await pdfLibrary();
  const task = pdfjs.getDocument({
    // The library hands its buffer over to the worker; a copy keeps the caller's bytes usable for a second look.
    data: bytes.slice(),
    enableXfa: false,
    useSystemFonts: false,
    useWorkerFetch: false,
    useWasm: false,
  });
  const document = await task.promise;
  return {
    numPages: document.numPages,
    async renderPage(pageNumber: number): Promise<PdfPageImage> {
      const page = await document.getPage(pageNumber);
      const natural = page.getViewport({ scale: 1 });
      const viewport = page.getViewport({ scale: pdfRenderWidth / natural.width });
      const canvas = window.document.createElement('canvas');
      canvas.width = Math.round(viewport.width);
      canvas.height = Math.round(viewport.height);
      // An opaque canvas: pages have no transparency to keep, and the image encodes faster without it.
      const context = canvas.getContext('2d', { alpha: false });
      if (!context) throw new Error(NO_DRAWING_CONTEXT);
      await page.render({ canvas, canvasContext: context, viewport }).promise;
      return { pageNumber, dataUrl: await pngDataUrl(canvas), width: viewport.width, height: viewport.height };
    },
    destroy: () => task.destroy(),
  };
}
