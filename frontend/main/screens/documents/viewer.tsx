// The right column of the documents screen: the shown document's original (a PDF's pages, an image, or a note
// that it opens outside) and what indexing kept of it, with the shortcut that asks the assistant about it.
import { Download, ExternalLink, Sparkles } from 'lucide-react';
import type { CaseDocument, DocumentStructure, OutlineNode } from '../../../shared/service-surface';
import { shownFileName } from '../../format';
import { Badge, Button } from '../../ui/primitives';
import { STATUS_BADGES, fileKind, statusBadge, structureSummary } from './document-rules';
import { Spinner } from './menu';
import { PdfPreview } from './pdf-preview';

// Both open the original outside the page: the system browser shows it or saves it.
const OPEN_BUTTONS = [
  { label: 'Baixar o original', icon: Download },
  { label: 'Abrir no navegador do sistema', icon: ExternalLink },
];

export interface ViewerProps {
  document: CaseDocument | null;
  previewUrl: string | null;
  previewLoading: boolean;
  structure: DocumentStructure | null;
  structureLoading: boolean;
  onOpen: (id: string) => void;
  onAsk: (filename: string) => void;
}

function Preview({ document, previewUrl, previewLoading }: Pick<ViewerProps, 'previewUrl' | 'previewLoading'> & { document: CaseDocument }) {
  const kind = fileKind(document.filename, document.contentType);
  const title = `Pré-visualização de ${shownFileName(document.filename)}`;
  if (previewLoading) {
    return (
      <div className="qm-docs-preview is-loading">
        <Spinner label="Carregando a pré-visualização" />
      </div>
    );
  }
  if (!previewUrl) {
    return <p className="qm-docs-note">Não foi possível carregar o arquivo agora. O botão de download continua disponível.</p>;
  }
  if (kind === 'PDF') {
    return <PdfPreview key={previewUrl} url={previewUrl} filename={shownFileName(document.filename)} />;
  }
  if (kind === 'IMG') {
    return <img className="qm-docs-preview is-image" src={previewUrl} alt={title} loading="lazy" referrerPolicy="no-referrer" />;
  }
  return <p className="qm-docs-note">Este tipo de arquivo não tem pré-visualização aqui — o original abre no navegador do sistema.</p>;
}

function Outline({ nodes, depth }: { nodes: readonly OutlineNode[]; depth: number }) {
  return (
    <ul className="qm-docs-outline">
      {nodes.map((node) => (
        <li key={node.path}>
          <span className="qm-docs-outline-label" title={node.path} style={{ paddingLeft: depth * 12 }}>
            {node.label}
          </span>
          {node.children.length > 0 && <Outline nodes={node.children} depth={depth + 1} />}
        </li>
      ))}
    </ul>
  );
}

function Intelligence({
  document,
  structure,
  structureLoading,
  onAsk,
}: Pick<ViewerProps, 'structure' | 'structureLoading' | 'onAsk'> & { document: CaseDocument }) {
  const status = document.indexStatus;
  // An upload still on its way reads as queued here; a state the page does not know is named as in the list.
  const badge = status === 'pending_upload' ? STATUS_BADGES.registered : statusBadge(status);
  let body;
  if (structureLoading) {
    body = (
      <p className="qm-docs-note qm-row">
        <Spinner /> Lendo a estrutura…
      </p>
    );
  } else if (status === 'indexed' && structure) {
    body = (
      <>
        <p className="qm-docs-note">{structureSummary(structure)}</p>
        {structure.outline.length > 0 ? (
          <div className="qm-stack qm-docs-structure">
            <h4 className="qm-section-label qm-docs-subheading">Estrutura do documento</h4>
            <Outline nodes={structure.outline} depth={0} />
          </div>
        ) : (
          <p className="qm-docs-note">
            O arquivo não trouxe estrutura reconhecível (títulos, cláusulas) — a recuperação acontece por trechos.
          </p>
        )}
        <Button variant="primary" className="qm-docs-ask" onClick={() => onAsk(document.filename)}>
          <Sparkles size={15} aria-hidden="true" />
          Perguntar ao Quilla sobre este documento
        </Button>
      </>
    );
  } else if (status === 'index_failed') {
    body = (
      <p className="qm-docs-note">
        A indexação não terminou, então este documento ainda não responde a perguntas. Use “Indexar de novo” na lista
        para tentar outra vez.
      </p>
    );
  } else {
    body = (
      <p className="qm-docs-note">
        O documento está na fila de indexação. Assim que terminar, ele passa a responder às perguntas com citação.
      </p>
    );
  }
  return (
    <section className="qm-docs-intelligence" aria-labelledby="qm-docs-intelligence-heading">
      <div className="qm-row qm-docs-intelligence-head">
        <h3 id="qm-docs-intelligence-heading">Inteligência do documento</h3>
        <Badge tone={badge.tone}>{badge.label}</Badge>
      </div>
      {body}
    </section>
  );
}

export function Viewer(props: ViewerProps) {
  const { document } = props;
  if (!document) {
    return (
      <aside className="qm-docs-viewer is-empty" aria-label="Documento selecionado">
        <p className="qm-docs-note">Selecione um documento para ver o original e o que a indexação guardou dele.</p>
      </aside>
    );
  }
  const kind = fileKind(document.filename, document.contentType);
  return (
    <aside className="qm-docs-viewer" aria-label="Documento selecionado" data-document={document.id}>
      <div className="qm-docs-viewer-head">
        <span className="qm-docs-tag">{kind}</span>
        <h2 className="qm-docs-viewer-name" title={shownFileName(document.filename)} dir="auto">
          {shownFileName(document.filename)}
        </h2>
        {OPEN_BUTTONS.map(({ label, icon: Icon }) => (
          <button
            key={label}
            type="button"
            className="qm-docs-icon-button"
            aria-label={label}
            title={label}
            onClick={() => props.onOpen(document.id)}
          >
            <Icon size={15} aria-hidden="true" />
          </button>
        ))}
      </div>
      <div className="qm-docs-viewer-body">
        <Preview document={document} previewUrl={props.previewUrl} previewLoading={props.previewLoading} />
        <Intelligence
          document={document}
          structure={props.structure}
          structureLoading={props.structureLoading}
          onAsk={props.onAsk}
        />
      </div>
    </aside>
  );
}
