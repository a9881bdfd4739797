// Places each signer's signature and date fields on the pages of a PDF: dragged from the palette, placed from the
// keyboard, moved, resized and nudged with the arrow keys. Positions are in per cent of the page, so they hold
// whatever size the signing service draws the page at.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type PointerEvent as ReactPointerEvent } from 'react';
import { X } from 'lucide-react';
import { loadPdfDocument, type PdfDocumentLoader, type PdfPageImage } from '../../pdf/load-pdf';
import { Button } from '../../ui/primitives';
import {
  ARROW_STEPS,
  FIELD_LABELS,
  fieldDroppedAt,
  fieldMovedTo,
  fieldPlacedByKey,
  fieldResizedTo,
  signerColour,
  type EditorSigner,
  type FieldType,
  type PlacedField,
} from './rules';

/** More pages than this are not drawn: a long contract would take the editor minutes and a lot of memory. */
export const MAX_DRAWN_PAGES = 24;

export const EDITOR_FAILURE =
  'O documento não abriu como PDF. Os campos seguem no padrão — rodapé da primeira página — e o pedido pode ser enviado assim.';

type Phase = 'loading' | 'ready' | 'failed';

type Drag =
  | { kind: 'palette'; signerId: string; type: FieldType; x: number; y: number }
  | { kind: 'move'; signerId: string; key: string; grabX: number; grabY: number; page: number }
  | { kind: 'resize'; signerId: string; key: string; page: number };

export interface FieldPlacementEditorProps {
  signers: readonly EditorSigner[];
  getBytes: () => Promise<Uint8Array>;
  onCancel: () => void;
  onCommit: (committed: { id: string; fields: PlacedField[] }[]) => void;
  loader?: PdfDocumentLoader;
}

export function FieldPlacementEditor({ signers, getBytes, onCancel, onCommit, loader = loadPdfDocument }: FieldPlacementEditorProps) {
  const [phase, setPhase] = useState<Phase>('loading');
  const [pages, setPages] = useState<PdfPageImage[]>([]);
  const [total, setTotal] = useState(0);
  const [fields, setFields] = useState<Record<string, PlacedField[]>>(() =>
    Object.fromEntries(signers.map((s) => [s.id, s.fields])),
  );
  const [selected, setSelected] = useState<string | null>(null);
  const [currentPage, setCurrentPage] = useState(1);
  const [drag, setDrag] = useState<Drag | null>(null);
  const pageImages = useRef(new Map<number, HTMLImageElement>());
  const dialog = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let gone = false;
    let release: (() => Promise<void>) | undefined;
    void (async () => {
      try {
        const bytes = await getBytes();
        const document = await loader(bytes);
        release = document.destroy;
        // Closed while the document opened: the cleanup below ran before there was anything to release.
        if (gone) {
          void release?.().catch(() => undefined);
          return;
        }
        const drawn: PdfPageImage[] = [];
        for (let n = 1; n <= Math.min(document.numPages, MAX_DRAWN_PAGES) && !gone; n += 1) {
          drawn.push(await document.renderPage(n));
        }
        if (gone) return;
        setTotal(document.numPages);
        setPages(drawn);
        setPhase('ready');
      } catch (error) {
        if (gone) return;
        console.error('the document could not be drawn', error);
        setPhase('failed');
      }
    })();
    return () => {
      gone = true;
      void release?.().catch(() => undefined);
    };
    // The document is read once per opening of the editor.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    dialog.current?.focus();
  }, []);

  const labelOf = (signerId: string) => signers.find((s) => s.id === signerId)?.label ?? '';

  const pageUnder = useCallback((clientX: number, clientY: number) => {
    for (const [page, image] of pageImages.current) {
      const r = image.getBoundingClientRect();
      if (clientX >= r.left && clientX <= r.right && clientY >= r.top && clientY <= r.bottom) return { page, rect: r };
    }
    return null;
  }, []);

  const rectOf = (page: number) => pageImages.current.get(page)?.getBoundingClientRect() ?? null;

  const replaceField = (signerId: string, key: string, change: (field: PlacedField) => PlacedField) =>
    setFields((all) => ({ ...all, [signerId]: (all[signerId] ?? []).map((f) => (f.key === key ? change(f) : f)) }));

  const addField = (signerId: string, field: PlacedField) => {
    setFields((all) => ({ ...all, [signerId]: [...(all[signerId] ?? []), field] }));
    setSelected(field.key);
    setCurrentPage(field.page);
  };

  // One drag at a time, its listeners on the window so the pointer may leave the element it started on; they go
  // when the drag ends and when the editor closes.
  useEffect(() => {
    if (!drag) return;
    const move = (event: PointerEvent) => {
      if (drag.kind === 'palette') {
        setDrag({ ...drag, x: event.clientX, y: event.clientY });
        return;
      }
      const under = pageUnder(event.clientX, event.clientY);
      const page = under?.page ?? drag.page;
      const rect = under?.rect ?? rectOf(page);
      if (!rect) return;
      if (drag.kind === 'move') {
        const x = ((event.clientX - rect.left - drag.grabX) / rect.width) * 100;
        const y = ((event.clientY - rect.top - drag.grabY) / rect.height) * 100;
        replaceField(drag.signerId, drag.key, (f) => fieldMovedTo(f, page, x, y));
      } else {
        const x = ((event.clientX - rect.left) / rect.width) * 100;
        const y = ((event.clientY - rect.top) / rect.height) * 100;
        replaceField(drag.signerId, drag.key, (f) => fieldResizedTo(f, page, x, y));
      }
      if (page !== drag.page) setDrag({ ...drag, page });
    };
    const up = (event: PointerEvent) => {
      if (drag.kind === 'palette') {
        const under = pageUnder(event.clientX, event.clientY);
        if (under) {
          const x = ((event.clientX - under.rect.left) / under.rect.width) * 100;
          const y = ((event.clientY - under.rect.top) / under.rect.height) * 100;
          addField(drag.signerId, fieldDroppedAt(drag.type, under.page, x, y));
        }
      }
      setDrag(null);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    window.addEventListener('pointercancel', up);
    return () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      window.removeEventListener('pointercancel', up);
    };
  }, [drag, pageUnder]);

  const startPaletteDrag = (event: ReactPointerEvent, signerId: string, type: FieldType) => {
    if (event.button !== 0) return;
    event.preventDefault();
    setDrag({ kind: 'palette', signerId, type, x: event.clientX, y: event.clientY });
  };

  const placeByKey = (event: KeyboardEvent, signerId: string, type: FieldType) => {
    if ((event.key !== 'Enter' && event.key !== ' ') || pages.length === 0) return;
    event.preventDefault();
    event.stopPropagation();
    addField(signerId, fieldPlacedByKey(type, Math.min(Math.max(currentPage, 1), pages.length)));
  };

  const startMove = (event: ReactPointerEvent, signerId: string, field: PlacedField) => {
    if (event.button !== 0) return;
    event.preventDefault();
    const box = (event.currentTarget.parentElement as HTMLElement).getBoundingClientRect();
    setSelected(field.key);
    setDrag({ kind: 'move', signerId, key: field.key, grabX: event.clientX - box.left, grabY: event.clientY - box.top, page: field.page });
  };

  const startResize = (event: ReactPointerEvent, signerId: string, field: PlacedField) => {
    if (event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    setSelected(field.key);
    setDrag({ kind: 'resize', signerId, key: field.key, page: field.page });
  };

  const removeField = (signerId: string, key: string) => {
    setFields((all) => ({ ...all, [signerId]: (all[signerId] ?? []).filter((f) => f.key !== key) }));
    if (selected === key) setSelected(null);
  };

  const onDialogKey = (event: KeyboardEvent) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      onCancel();
      return;
    }
    const step = ARROW_STEPS[event.key];
    if (!step || selected === null) return;
    const owner = Object.keys(fields).find((id) => fields[id]?.some((f) => f.key === selected));
    if (!owner) return;
    event.preventDefault();
    replaceField(owner, selected, (f) => fieldMovedTo(f, f.page, f.positionX + step[0], f.positionY + step[1]));
  };

  const anyField = Object.values(fields).some((list) => list.length > 0);
  const drawnPlural = total > 1 ? 's' : '';

  return (
    <div className="qm-sig-backdrop">
      <div
        ref={dialog}
        className="qm-sig-editor"
        role="dialog"
        aria-modal="true"
        aria-label="Posicionar campos no documento"
        tabIndex={-1}
        onKeyDown={onDialogKey}
      >
        <header className="qm-sig-editor-head">
          <div>
            <h2>Campos de assinatura e data</h2>
            <p className="qm-muted">
              Arraste os campos de cada pessoa da paleta para o local exato do documento — nada é posicionado sozinho.
            </p>
          </div>
          <Button variant="ghost" size="small" aria-label="Fechar o posicionamento de campos" onClick={onCancel}>
            <X size={16} aria-hidden="true" />
          </Button>
        </header>
        <div className="qm-sig-editor-body">
          <aside className="qm-sig-palette">
            {signers.map((signer) => (
              <div key={signer.id} className="qm-sig-palette-signer">
                <div className="qm-row">
                  <span className={`qm-sig-dot qm-sig-c-${signerColour(signer)}`} aria-hidden="true" />
                  <strong>{signer.label}</strong>
                  {signer.kind === 'sender' && <span className="qm-muted">remetente</span>}
                </div>
                <div className="qm-row">
                  {(['SIGNATURE', 'DATE'] as const).map((type) => (
                    <button
                      key={type}
                      type="button"
                      className={`qm-sig-chip qm-sig-c-${signerColour(signer)}`}
                      aria-label={`Arrastar ${FIELD_LABELS[type]} de ${signer.label} para o documento`}
                      onPointerDown={(event) => startPaletteDrag(event, signer.id, type)}
                      onKeyDown={(event) => placeByKey(event, signer.id, type)}
                    >
                      {FIELD_LABELS[type]}
                    </button>
                  ))}
                </div>
              </div>
            ))}
            <p className="qm-muted qm-sig-hint">
              Solte o campo sobre a página, no ponto exato. Enter pousa no centro da página em vista.
            </p>
          </aside>
          <div className="qm-sig-pages" role="region" aria-label="Páginas do documento" tabIndex={0}>
            {phase === 'loading' && <p className="qm-muted" role="status">Desenhando as páginas do documento…</p>}
            {phase === 'failed' && <p className="qm-sig-failure" role="alert">{EDITOR_FAILURE}</p>}
            {phase === 'ready' && !anyField && (
              <p className="qm-muted">Nenhum campo ainda. Arraste Assinatura ou Data da paleta para onde cada pessoa assina.</p>
            )}
            {phase === 'ready' &&
              pages.map((image) => (
                <section key={image.pageNumber} className="qm-sig-page-block" aria-label={`Página ${image.pageNumber}`}>
                  <h3 className="qm-sig-page-title">Página {image.pageNumber}</h3>
                  <div
                    className={image.pageNumber === currentPage ? 'qm-sig-page is-current' : 'qm-sig-page'}
                    data-page={image.pageNumber}
                    onPointerDown={() => setCurrentPage(image.pageNumber)}
                  >
                    <img
                      ref={(element) => {
                        if (element) pageImages.current.set(image.pageNumber, element);
                        else pageImages.current.delete(image.pageNumber);
                      }}
                      src={image.dataUrl}
                      alt={`Página ${image.pageNumber} do documento`}
                      width={image.width}
                      height={image.height}
                      draggable={false}
                    />
                    {signers.flatMap((signer) =>
                      (fields[signer.id] ?? [])
                        .filter((field) => field.page === image.pageNumber)
                        .map((field) => {
                          const where = `${FIELD_LABELS[field.type]} de ${labelOf(signer.id)}`;
                          return (
                            <div
                              key={field.key}
                              className={`qm-sig-field qm-sig-c-${signerColour(signer)}${selected === field.key ? ' is-selected' : ''}`}
                              data-field={field.key}
                              style={{
                                left: `${field.positionX}%`,
                                top: `${field.positionY}%`,
                                width: `${field.width}%`,
                                height: `${field.height}%`,
                              }}
                            >
                              <div
                                role="button"
                                tabIndex={0}
                                className="qm-sig-field-body"
                                aria-label={`Campo ${where} na página ${field.page}`}
                                aria-pressed={selected === field.key}
                                onFocus={() => setSelected(field.key)}
                                onPointerDown={(event) => startMove(event, signer.id, field)}
                              >
                                {FIELD_LABELS[field.type]}
                              </div>
                              <button
                                type="button"
                                className="qm-sig-field-remove"
                                aria-label={`Remover campo ${where} da página ${field.page}`}
                                onClick={() => removeField(signer.id, field.key)}
                              >
                                <X size={10} aria-hidden="true" />
                              </button>
                              <button
                                type="button"
                                className="qm-sig-field-resize"
                                aria-label={`Redimensionar campo ${where} da página ${field.page}`}
                                onPointerDown={(event) => startResize(event, signer.id, field)}
                              />
                            </div>
                          );
                        }),
                    )}
                  </div>
                </section>
              ))}
            {phase === 'ready' && total > pages.length && (
              <p className="qm-muted">
                As páginas depois da {pages.length} não são desenhadas — os campos só podem ficar numa página desenhada.
              </p>
            )}
          </div>
        </div>
        <footer className="qm-sig-editor-foot">
          <span className="qm-muted" data-testid="drawn-pages">
            {phase === 'ready' ? `${pages.length} de ${total} página${drawnPlural} desenhada${drawnPlural}` : 'os campos seguem o padrão do envio'}
          </span>
          <div className="qm-row">
            <Button onClick={onCancel}>Cancelar</Button>
            <Button
              variant="primary"
              onClick={() => onCommit(signers.map((signer) => ({ id: signer.id, fields: fields[signer.id] ?? [] })))}
            >
              Guardar posicionamento
            </Button>
          </div>
        </footer>
      </div>
      {drag?.kind === 'palette' && (
        <div className={`qm-sig-floating qm-sig-c-${signerColour(signers.find((s) => s.id === drag.signerId) ?? { id: 'r0', kind: 'recipient' })}`} style={{ left: drag.x + 12, top: drag.y + 12 }} aria-hidden="true">
          {FIELD_LABELS[drag.type]} · {labelOf(drag.signerId)}
        </div>
      )}
    </div>
  );
}
