// A PDF's pages drawn in the viewer, one at a time with buttons to turn them. The web view has no PDF reader of its
// own (a frame of the address stays empty), so the page fetches the document from its signed address and draws it
// with the PDF module, which is loaded on the first PDF shown.
import { useEffect, useRef, useState } from 'react';
import { ChevronLeft, ChevronRight } from 'lucide-react';
import { loadPdfDocument, type PdfDocumentLoader, type PdfPageImage } from '../../pdf/load-pdf';
import { Spinner } from './menu';

export const PDF_TEXTS = {
  loading: 'Abrindo o PDF…',
  drawingPage: 'Desenhando a página',
  notFetched: 'Não foi possível carregar o arquivo agora. O botão de download continua disponível.',
  notDrawn: 'Não foi possível mostrar este PDF aqui. O original abre no navegador do sistema.',
  previous: 'Página anterior',
  next: 'Próxima página',
} as const;

/** A storage that has not started answering in this long leaves the preview to its failure text; a large document
 * that is arriving is not cut off. */
const FETCH_LIMIT_MS = 60_000;

type Phase = { name: 'loading' } | { name: 'failed'; text: string } | { name: 'ready'; pages: number };

type Opened = Awaited<ReturnType<PdfDocumentLoader>>;

/** The document's bytes from its signed address: no cookies, no referrer, nothing kept in the cache. */
async function fetchDocument(url: string, signal: AbortSignal, answered: () => void): Promise<Uint8Array> {
  const response = await fetch(url, { signal, credentials: 'omit', referrerPolicy: 'no-referrer', cache: 'no-store' });
  answered();
  if (!response.ok) throw new Error(`the storage answered ${response.status}`);
  return new Uint8Array(await response.arrayBuffer());
}

export interface PdfPreviewProps {
  /** The signed address, already checked as one the page may load. */
  url: string;
  /** The document's name as drawn (`shownFileName`), for the preview's labels. */
  filename: string;
  loader?: PdfDocumentLoader;
}

/** Shown with a key of its address, so another document starts from scratch. */
export function PdfPreview({ url, filename, loader = loadPdfDocument }: PdfPreviewProps) {
  const title = `Pré-visualização de ${filename}`;
  const [phase, setPhase] = useState<Phase>({ name: 'loading' });
  const [pageNumber, setPageNumber] = useState(1);
  const [images, setImages] = useState<ReadonlyMap<number, PdfPageImage>>(new Map());
  const opened = useRef<Opened | null>(null);

  useEffect(() => {
    let gone = false;
    let document: Opened | null = null;
    const controller = new AbortController();
    const limit = window.setTimeout(() => controller.abort(), FETCH_LIMIT_MS);
    const fail = (text: string, error: unknown) => {
      if (gone) return;
      console.error('the PDF preview could not be shown', error);
      setPhase({ name: 'failed', text });
    };
    void (async () => {
      let bytes: Uint8Array;
      try {
        bytes = await fetchDocument(url, controller.signal, () => window.clearTimeout(limit));
      } catch (error) {
        fail(PDF_TEXTS.notFetched, error);
        return;
      } finally {
        window.clearTimeout(limit);
      }
      try {
        document = await loader(bytes);
        if (gone) {
          void document.destroy?.().catch(() => undefined);
          return;
        }
        opened.current = document;
        const first = await document.renderPage(1);
        if (gone) return;
        setImages(new Map([[1, first]]));
        setPhase({ name: 'ready', pages: document.numPages });
      } catch (error) {
        fail(PDF_TEXTS.notDrawn, error);
      }
    })();
    return () => {
      gone = true;
      controller.abort();
      window.clearTimeout(limit);
      opened.current = null;
      void document?.destroy?.().catch(() => undefined);
    };
  }, [url, loader]);

  // Pages are drawn when first turned to, and kept while the document is shown.
  const ready = phase.name === 'ready';
  const drawn = images.has(pageNumber);
  useEffect(() => {
    const document = opened.current;
    if (!ready || drawn || !document) return;
    let gone = false;
    document.renderPage(pageNumber).then(
      (image) => {
        if (!gone) setImages((all) => new Map(all).set(pageNumber, image));
      },
      (error: unknown) => {
        if (gone) return;
        console.error('a page of the PDF preview could not be drawn', error);
        setPhase({ name: 'failed', text: PDF_TEXTS.notDrawn });
      },
    );
    return () => {
      gone = true;
    };
  }, [ready, drawn, pageNumber]);

  if (phase.name === 'failed') {
    return <p className="qm-docs-note qm-docs-pdf-failed">{phase.text}</p>;
  }
  const image = images.get(pageNumber);
  const pages = phase.name === 'ready' ? phase.pages : 0;
  return (
    <figure className="qm-docs-preview is-pdf" aria-label={title} title={title} aria-busy={!image}>
      <div className="qm-docs-pdf-page">
        {image ? (
          <img src={image.dataUrl} alt={`Página ${pageNumber} de ${filename}`} width={image.width} height={image.height} />
        ) : (
          <p className="qm-docs-note qm-row qm-docs-pdf-wait">
            <Spinner label={ready ? PDF_TEXTS.drawingPage : undefined} />
            {!ready && PDF_TEXTS.loading}
          </p>
        )}
      </div>
      {ready && (
        <figcaption className="qm-docs-pdf-pager">
          <button
            type="button"
            className="qm-docs-icon-button"
            aria-label={PDF_TEXTS.previous}
            title={PDF_TEXTS.previous}
            disabled={pageNumber <= 1}
            onClick={() => setPageNumber((n) => Math.max(1, n - 1))}
          >
            <ChevronLeft size={16} aria-hidden="true" />
          </button>
          <span aria-live="polite">
            Página {pageNumber} de {pages}
          </span>
          <button
            type="button"
            className="qm-docs-icon-button"
            aria-label={PDF_TEXTS.next}
            title={PDF_TEXTS.next}
            disabled={pageNumber >= pages}
            onClick={() => setPageNumber((n) => Math.min(pages, n + 1))}
          >
            <ChevronRight size={16} aria-hidden="true" />
          </button>
        </figcaption>
      )}
    </figure>
  );
}
