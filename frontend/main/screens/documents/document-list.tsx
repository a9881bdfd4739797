// The middle column of the documents screen: the toolbar (search, status filter, sort), the column heads, the
// upload rows above the documents, and the drop zone that takes files dragged onto the column.
import { useCallback, useRef, useState, type DragEvent } from 'react';
import { ArrowUpDown, Ellipsis, Search, SlidersHorizontal, X } from 'lucide-react';
import type { CaseDocument } from '../../../shared/service-surface';
import { shownFileName } from '../../format';
import type { DocumentUploadEntry } from '../../stores/documents-slice';
import { Badge } from '../../ui/primitives';
import { WindowedList } from '../../ui/windowed-list';
import {
  FILTER_LABELS,
  KIND_TOOLTIPS,
  SORT_LABELS,
  dateText,
  documentLine,
  fileKind,
  sizeText,
  statusBadge,
  updatedTime,
  uploadingText,
  type SortOrder,
  type StatusFilter,
} from './document-rules';
import { ChoiceMenu, MenuAnchor, Spinner, useDismiss, type MenuChoice } from './menu';

const FILTER_CHOICES: MenuChoice<StatusFilter>[] = (['all', 'indexed', 'processing', 'attention'] as const).map((key) => ({
  key,
  label: FILTER_LABELS[key],
}));
const SORT_CHOICES: MenuChoice<SortOrder>[] = (['recent', 'name', 'size'] as const).map((key) => ({
  key,
  label: SORT_LABELS[key],
}));

export function KindTile({ filename, contentType }: { filename: string; contentType?: string }) {
  const kind = fileKind(filename, contentType);
  return (
    <span className={`qm-docs-kind is-${kind.toLowerCase()}`} title={KIND_TOOLTIPS[kind]}>
      {kind}
    </span>
  );
}

export interface ListSettingsProps {
  search: string;
  setSearch: (text: string) => void;
  filter: StatusFilter;
  setFilter: (filter: StatusFilter) => void;
  sort: SortOrder;
  setSort: (sort: SortOrder) => void;
}

function Toolbar(props: ListSettingsProps) {
  const [menu, setMenu] = useState<'filter' | 'sort' | null>(null);
  const filterAnchor = useRef<HTMLDivElement>(null);
  const sortAnchor = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setMenu(null), []);
  useDismiss(menu === 'filter', close, filterAnchor);
  useDismiss(menu === 'sort', close, sortAnchor);
  const toggle = (which: 'filter' | 'sort') => setMenu((open) => (open === which ? null : which));
  const filtered = props.filter !== 'all';

  return (
    <div className="qm-docs-toolbar">
      <label className="qm-docs-search">
        <Search size={15} aria-hidden="true" />
        <input
          type="search"
          value={props.search}
          placeholder="Buscar em documentos…"
          aria-label="Buscar em documentos"
          onChange={(event) => props.setSearch(event.target.value)}
        />
        {props.search !== '' && (
          <button type="button" className="qm-docs-icon-button" aria-label="Limpar a busca" onClick={() => props.setSearch('')}>
            <X size={14} aria-hidden="true" />
          </button>
        )}
      </label>
      <div className="qm-docs-tools">
        <MenuAnchor anchor={filterAnchor}>
          <button
            type="button"
            className={`qm-docs-tool${filtered ? ' is-active' : ''}`}
            aria-haspopup="menu"
            aria-expanded={menu === 'filter'}
            onClick={() => toggle('filter')}
          >
            <SlidersHorizontal size={14} aria-hidden="true" />
            Filtros
            {filtered && <span className="qm-docs-dot" aria-label="filtro ativo" role="img" />}
          </button>
          {menu === 'filter' && (
            <ChoiceMenu
              label="Status"
              heading="Status"
              choices={FILTER_CHOICES}
              chosen={props.filter}
              onChoose={(key) => {
                props.setFilter(key);
                close();
              }}
            />
          )}
        </MenuAnchor>
        <MenuAnchor anchor={sortAnchor}>
          <button
            type="button"
            className="qm-docs-tool"
            aria-haspopup="menu"
            aria-expanded={menu === 'sort'}
            onClick={() => toggle('sort')}
          >
            <ArrowUpDown size={14} aria-hidden="true" />
            <span className="qm-docs-tool-label">{SORT_LABELS[props.sort]}</span>
          </button>
          {menu === 'sort' && (
            <ChoiceMenu
              label="Ordenar"
              choices={SORT_CHOICES}
              chosen={props.sort}
              className="is-right"
              onChoose={(key) => {
                props.setSort(key);
                close();
              }}
            />
          )}
        </MenuAnchor>
      </div>
    </div>
  );
}

function UploadRow({ upload, onDiscard }: { upload: DocumentUploadEntry; onDiscard: (id: string) => void }) {
  const uploading = upload.status === 'uploading';
  const line = upload.error || 'Falhou';
  const name = shownFileName(upload.name);
  return (
    <div className={`qm-docs-row is-upload${uploading ? '' : ' is-failed'}`} data-upload={upload.id}>
      <KindTile filename={upload.name} />
      <div className="qm-docs-name">
        <span className="qm-docs-filename" title={name} dir="auto">
          {name}
        </span>
        <span className={`qm-docs-line${uploading ? '' : ' is-warning'}`} title={uploading ? undefined : line}>
          {uploading && <Spinner />}
          <span className="qm-docs-line-text">{uploading ? uploadingText(upload.progress) : line}</span>
        </span>
      </div>
      <div>
        <Badge tone={uploading ? 'neutral' : 'warning'}>{uploading ? 'Enviando' : 'Requer atenção'}</Badge>
      </div>
      <div className="qm-docs-date">agora</div>
      <div className="qm-docs-size">{sizeText(upload.sizeBytes)}</div>
      <button
        type="button"
        className="qm-docs-icon-button"
        aria-label={`Descartar ${name}`}
        title="Descartar"
        onClick={() => onDiscard(upload.id)}
      >
        <X size={14} aria-hidden="true" />
      </button>
    </div>
  );
}

function DocumentRow({
  document,
  selected,
  onSelect,
  onOpen,
  onReindex,
}: {
  document: CaseDocument;
  selected: boolean;
  onSelect: (id: string) => void;
  onOpen: (id: string) => void;
  onReindex: (id: string) => void;
}) {
  const [menuOpen, setMenuOpen] = useState(false);
  const anchor = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setMenuOpen(false), []);
  useDismiss(menuOpen, close, anchor);
  const badge = statusBadge(document.indexStatus);
  const failed = document.indexStatus === 'index_failed';
  const line = documentLine(document);
  const name = shownFileName(document.filename);
  const actions: MenuChoice<'open' | 'reindex'>[] = [
    { key: 'open', label: 'Abrir o original' },
    ...(failed ? [{ key: 'reindex' as const, label: 'Indexar de novo' }] : []),
  ];

  return (
    <div
      className={`qm-docs-row${selected ? ' is-selected' : ''}${menuOpen ? ' is-menu-open' : ''}`}
      data-document={document.id}
      onClick={() => onSelect(document.id)}
    >
      <KindTile filename={document.filename} contentType={document.contentType} />
      <div className="qm-docs-name">
        <button
          type="button"
          className="qm-docs-select"
          aria-label={`Selecionar ${name}`}
          aria-pressed={selected}
          title={name}
        >
          <span className="qm-docs-filename" dir="auto">
            {name}
          </span>
        </button>
        <span className={`qm-docs-line${failed ? ' is-warning' : ''}`} title={line}>
          <span className="qm-docs-line-text">{line}</span>
        </span>
      </div>
      <div className="qm-docs-status" title={badge.label}>
        <Badge tone={badge.tone}>{badge.label}</Badge>
      </div>
      <div className="qm-docs-date">{dateText(updatedTime(document))}</div>
      <div className="qm-docs-size">{sizeText(document.sizeBytes)}</div>
      <MenuAnchor anchor={anchor}>
        <button
          type="button"
          className="qm-docs-icon-button qm-docs-more"
          aria-label={`Ações de ${name}`}
          aria-haspopup="menu"
          aria-expanded={menuOpen}
          onClick={(event) => {
            event.stopPropagation();
            setMenuOpen((open) => !open);
          }}
        >
          <Ellipsis size={15} aria-hidden="true" />
        </button>
        {menuOpen && (
          <div onClick={(event) => event.stopPropagation()}>
            <ChoiceMenu
              label={`Ações de ${name}`}
              choices={actions}
              className="is-right"
              onChoose={(key) => {
                close();
                if (key === 'open') onOpen(document.id);
                else onReindex(document.id);
              }}
            />
          </div>
        )}
      </MenuAnchor>
    </div>
  );
}

/** Every document row is this high, so only the rows in view are drawn. */
const ROW_HEIGHT = 58;

const carriesFiles = (event: DragEvent) => Array.from(event.dataTransfer.types).includes('Files');

export function DocumentList({
  settings,
  uploads,
  documents,
  scopeEmpty,
  loading,
  selectedId,
  onSelect,
  onOpen,
  onReindex,
  onDiscard,
  onFiles,
  onPick,
}: {
  settings: ListSettingsProps;
  uploads: readonly DocumentUploadEntry[];
  documents: readonly CaseDocument[];
  /** The chosen scope holds no document at all (before search and filter). */
  scopeEmpty: boolean;
  loading: boolean;
  selectedId: string | null;
  onSelect: (id: string) => void;
  onOpen: (id: string) => void;
  onReindex: (id: string) => void;
  onDiscard: (id: string) => void;
  onFiles: (files: File[]) => void;
  onPick: () => void;
}) {
  const [dragging, setDragging] = useState(false);
  const empty = uploads.length === 0 && documents.length === 0 && !loading;

  const dragHandlers = {
    onDragEnter: (event: DragEvent) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      setDragging(true);
    },
    onDragOver: (event: DragEvent) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      event.dataTransfer.dropEffect = 'copy';
      setDragging(true);
    },
    onDragLeave: (event: DragEvent) => {
      // Moving between the column's own children is not leaving it.
      if (event.currentTarget.contains(event.relatedTarget as Node | null)) return;
      setDragging(false);
    },
    onDrop: (event: DragEvent) => {
      event.preventDefault();
      setDragging(false);
      const files = Array.from(event.dataTransfer.files);
      if (files.length > 0) onFiles(files);
    },
  };

  return (
    <div className={`qm-docs-list${dragging ? ' is-dragging' : ''}`} {...dragHandlers}>
      <Toolbar {...settings} />
      <WindowedList
        items={documents}
        rowHeight={ROW_HEIGHT}
        label="Documentos"
        className="qm-docs-table"
        keyOf={(document) => document.id}
        renderRow={(document) => (
          <DocumentRow
            document={document}
            selected={document.id === selectedId}
            onSelect={onSelect}
            onOpen={onOpen}
            onReindex={onReindex}
          />
        )}
        before={
          <>
            <div className="qm-docs-row is-head" aria-hidden="true">
              <span />
              <span>Nome</span>
              <span>Status</span>
              <span>Atualizado</span>
              <span className="qm-docs-size">Tamanho</span>
              <span />
            </div>
            {uploads.map((upload) => (
              <UploadRow key={upload.id} upload={upload} onDiscard={onDiscard} />
            ))}
          </>
        }
        after={
          <>
            {empty && (
              <p className="qm-docs-empty">
                {scopeEmpty ? 'Nenhum documento no caso ainda — envie o primeiro.' : 'Nenhum documento corresponde à busca.'}
              </p>
            )}
            <div className={`qm-docs-drop${dragging ? ' is-active' : ''}`}>
              Arraste documentos para cá ou{' '}
              <button type="button" className="qm-docs-link" onClick={onPick}>
                selecione arquivos
              </button>
            </div>
          </>
        }
      />
    </div>
  );
}
