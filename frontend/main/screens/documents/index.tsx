// The documents screen: the pilot case's documents and what indexing made of each, in three columns (scopes, the
// searchable list with its uploads, the viewer). Data and actions are the workspace store's; the screen keeps only
// its view settings, which start afresh on every visit.
import { useEffect, useMemo, useRef, useState } from 'react';
import { Briefcase, Clock, Files, Plus, Upload } from 'lucide-react';
import { useWorkspaceStore } from '../../stores/page-stores';
import { UPLOAD_TYPES } from '../../uploads';
import { Button, SectionLabel } from '../../ui/primitives';
import { DocumentList } from './document-list';
import { askDraft, inScope, listedDocuments, shownDocument, totalsText, type Scope, type SortOrder, type StatusFilter } from './document-rules';
import { Viewer } from './viewer';
import './documents.css';

/** What the pickers offer: the extensions the upload accepts. */
const PICKER_ACCEPT = Object.keys(UPLOAD_TYPES).join(',');

const SCOPES: { key: Scope; label: string; icon: typeof Files }[] = [
  { key: 'all', label: 'Todos os documentos', icon: Files },
  { key: 'recent', label: 'Recentes', icon: Clock },
  { key: 'case', label: 'Caso do piloto', icon: Briefcase },
];

export function DocumentsScreen() {
  const documents = useWorkspaceStore((s) => s.documents);
  const documentsLoading = useWorkspaceStore((s) => s.documentsLoading);
  const documentsError = useWorkspaceStore((s) => s.documentsError);
  const uploads = useWorkspaceStore((s) => s.documentUploads);
  const selectedId = useWorkspaceStore((s) => s.selectedDocumentId);
  const previewUrl = useWorkspaceStore((s) => s.documentPreviewUrl);
  const previewLoading = useWorkspaceStore((s) => s.documentPreviewLoading);
  const structure = useWorkspaceStore((s) => s.documentStructure);
  const structureLoading = useWorkspaceStore((s) => s.documentStructureLoading);
  const loadDocuments = useWorkspaceStore((s) => s.loadDocuments);
  const selectDocument = useWorkspaceStore((s) => s.selectDocument);
  const uploadDocuments = useWorkspaceStore((s) => s.uploadDocuments);
  const removeDocumentUpload = useWorkspaceStore((s) => s.removeDocumentUpload);
  const openDocument = useWorkspaceStore((s) => s.openDocument);
  const reindexDocument = useWorkspaceStore((s) => s.reindexDocument);
  const setComposerDraft = useWorkspaceStore((s) => s.setComposerDraft);
  const focusComposer = useWorkspaceStore((s) => s.focusComposer);

  const [scope, setScope] = useState<Scope>('all');
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState<StatusFilter>('all');
  const [sort, setSort] = useState<SortOrder>('recent');
  const picker = useRef<HTMLInputElement>(null);

  useEffect(() => {
    void loadDocuments();
  }, [loadDocuments]);

  const shown = shownDocument(documents, selectedId);
  // As soon as the list arrives with nothing selected, its first document is selected (with preview and structure).
  useEffect(() => {
    if (selectedId === null && shown) selectDocument(shown.id);
  }, [selectedId, shown, selectDocument]);

  // "Recent" is judged against the time the documents arrived, so the list holds still between their changes.
  const now = useMemo(() => Date.now(), [documents]);
  const recentCount = useMemo(() => inScope(documents, 'recent', now).length, [documents, now]);
  const scopeCount = (key: Scope) => (key === 'recent' ? recentCount : documents.length);
  const listed = useMemo(
    () => listedDocuments(documents, { scope, search, filter, sort }, now),
    [documents, scope, search, filter, sort, now],
  );

  const pick = () => picker.current?.click();
  const send = (files: File[]) => void uploadDocuments(files);

  return (
    <section className="qm-page qm-docs" data-view="documents">
      <header className="qm-page-header qm-docs-header">
        <div>
          <span className="qm-docs-eyebrow">Conhecimento do escritório</span>
          <h1>Documentos</h1>
          <p>Todos os arquivos, conectados aos seus casos e à memória da firma.</p>
        </div>
        <Button variant="primary" onClick={pick}>
          <Upload size={15} aria-hidden="true" />
          Enviar documento
        </Button>
      </header>
      {documentsError && (
        <p className="qm-docs-error" role="alert">
          {documentsError}
        </p>
      )}
      <input
        ref={picker}
        type="file"
        multiple
        accept={PICKER_ACCEPT}
        className="qm-visually-hidden"
        tabIndex={-1}
        aria-hidden="true"
        data-picker="documents"
        onChange={(event) => {
          const files = Array.from(event.target.files ?? []);
          // Emptied at once, so choosing the same file again is a change too.
          event.target.value = '';
          if (files.length > 0) send(files);
        }}
      />
      <div className="qm-docs-panel">
        <nav className="qm-docs-scopes" aria-label="Arquivos">
          <div className="qm-docs-scopes-head">
            <SectionLabel>Arquivos</SectionLabel>
            <button type="button" className="qm-docs-icon-button" aria-label="Enviar um documento" title="Enviar um documento" onClick={pick}>
              <Plus size={15} aria-hidden="true" />
            </button>
          </div>
          {SCOPES.map(({ key, label, icon: Icon }) => (
            <button
              key={key}
              type="button"
              className={`qm-docs-scope${scope === key ? ' is-chosen' : ''}`}
              aria-pressed={scope === key}
              data-scope={key}
              onClick={() => setScope(key)}
            >
              <Icon size={15} aria-hidden="true" />
              <span>{label}</span>
              <span className="qm-docs-count">{scopeCount(key)}</span>
            </button>
          ))}
          <p className="qm-docs-totals">{totalsText(documents)}</p>
        </nav>
        <DocumentList
          settings={{ search, setSearch, filter, setFilter, sort, setSort }}
          uploads={uploads}
          documents={listed}
          scopeEmpty={scopeCount(scope) === 0}
          loading={documentsLoading}
          selectedId={shown?.id ?? null}
          onSelect={selectDocument}
          onOpen={(id) => void openDocument(id)}
          onReindex={(id) => void reindexDocument(id)}
          onDiscard={removeDocumentUpload}
          onFiles={send}
          onPick={pick}
        />
        <Viewer
          document={shown}
          previewUrl={previewUrl}
          previewLoading={previewLoading}
          structure={structure}
          structureLoading={structureLoading}
          onOpen={(id) => void openDocument(id)}
          onAsk={(filename) => {
            setComposerDraft(askDraft(filename));
            focusComposer();
          }}
        />
      </div>
    </section>
  );
}
