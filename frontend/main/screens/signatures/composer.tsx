// The composer of a signature request: the document (dropped here or chosen among the office's), who signs, the
// sender signing too, the message and the order; for a PDF, the field placement editor.
import { useEffect, useRef, useState, type DragEvent } from 'react';
import { Plus, Trash2 } from 'lucide-react';
import { ApiError } from '../../../shared/service-request';
import type { Contact, OfficeDocument } from '../../../shared/service-surface';
import { shownFileName, shownText } from '../../format';
import { appServices } from '../../service/app-services';
import { useWrittenMeanwhile } from '../../service/use-repeat-while';
import { endsPageSession, useProfileStore, useSessionStore } from '../../stores/page-stores';
import { Button } from '../../ui/primitives';
import { extensionOf, sharedUploader, UploadRefusedError } from '../../uploads';
import { FieldPlacementEditor } from './field-placement-editor';
import {
  commitFields,
  editorSigners,
  fieldCountText,
  hasFields,
  isNamedRow,
  isPdfName,
  ORDER_LABELS,
  recipientsToSend,
  rowsWithContact,
  sentNotice,
  SIGNABLE_EXTENSIONS,
  type RecipientRow,
  type SenderState,
  type SigningOrder,
} from './rules';

const TEXTS = {
  documentsFailure: 'Não foi possível carregar os documentos do escritório. Verifique a API e a rede.',
  notSignable:
    'Para assinar, solte um PDF, DOCX, TXT ou Markdown — os outros formatos podem ser anexados à memória, mas não assinados.',
  uploadFailure: 'Não foi possível enviar o documento. Tente novamente.',
  noDocument: 'Solte um documento ou escolha um dos arquivos do escritório para assinar.',
  noRecipient: 'Nomeie ao menos um destinatário — nome e e-mail.',
  senderIncomplete: 'O remetente também assina: informe o nome e o e-mail dele — ou desmarque a opção.',
  sendFailure: 'Não foi possível enviar o pedido de assinatura. Tente novamente.',
  defaultPlacement: 'os campos seguem o padrão — rodapé da primeira página',
} as const;

interface ChosenDocument {
  id: string;
  filename: string;
  isPdf: boolean;
  sourceFile: File | null;
}

const emptyRow = (): RecipientRow => ({ name: '', email: '', fields: null });

export function SignatureComposer({
  onClose,
  onSent,
  reloadList,
}: {
  onClose: () => void;
  onSent: (notice: string) => void;
  reloadList: () => Promise<unknown>;
}) {
  const profile = useProfileStore((s) => s.profile);
  const sessionEmail = useSessionStore((s) => s.session?.email ?? null);
  const [documents, setDocuments] = useState<OfficeDocument[]>([]);
  const [contacts, setContacts] = useState<Contact[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [chosen, setChosen] = useState<ChosenDocument | null>(null);
  // The bytes of the chosen document, read once (a reading still under way is shared, not repeated).
  const cache = useRef<{ id: string; bytes: Promise<Uint8Array> } | null>(null);
  const [uploading, setUploading] = useState<string | null>(null);
  const [dragOver, setDragOver] = useState(false);
  const [rows, setRows] = useState<RecipientRow[]>([emptyRow()]);
  const [sender, setSender] = useState<SenderState>(() => ({
    signs: false,
    name: profile?.professionalName || profile?.fullName || '',
    email: profile?.contactEmail || sessionEmail || '',
    fields: null,
  }));
  const [message, setMessage] = useState('');
  const [order, setOrder] = useState<SigningOrder>('parallel');
  const [editing, setEditing] = useState(false);
  const [sending, setSending] = useState(false);
  const chooser = useRef<HTMLInputElement>(null);
  // A document uploaded here while the office's list is on its way is not in that answer, which must not drop it.
  const uploaded = useWrittenMeanwhile<OfficeDocument>();

  useEffect(() => {
    let gone = false;
    const api = appServices().api;
    const withUploads = uploaded.begin();
    Promise.all([api.listOfficeDocuments(), api.listSignatureContacts()]).then(
      ([docs, people]) => {
        if (gone) return;
        setDocuments(withUploads(docs.filter((d) => d.indexStatus !== 'pending_upload')));
        setContacts(people.contacts);
      },
      (failure: unknown) => {
        if (gone || endsPageSession(failure)) return;
        console.error('office documents load failed', failure);
        setError(TEXTS.documentsFailure);
      },
    );
    return () => {
      gone = true;
    };
    // Read once per opening of the composer.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const takeFile = async (file: File) => {
    if (!SIGNABLE_EXTENSIONS.includes(extensionOf(file.name))) {
      setError(TEXTS.notSignable);
      return;
    }
    setError(null);
    setUploading(file.name);
    try {
      const document = await sharedUploader().uploadOffice({ file, admitMarkdown: true });
      uploaded.note(document);
      setDocuments((list) => [document, ...list.filter((d) => d.id !== document.id)]);
      cache.current = { id: document.id, bytes: file.arrayBuffer().then((buffer) => new Uint8Array(buffer)) };
      setChosen({ id: document.id, filename: document.filename, isPdf: isPdfName(document.filename), sourceFile: file });
    } catch (failure) {
      if (!endsPageSession(failure)) {
        setError(
          failure instanceof UploadRefusedError || failure instanceof ApiError || (failure instanceof Error && failure.message)
            ? (failure as Error).message
            : TEXTS.uploadFailure,
        );
      }
    } finally {
      setUploading(null);
    }
  };

  const chooseOffice = (id: string) => {
    cache.current = null;
    const document = documents.find((d) => d.id === id);
    setChosen(document ? { id: document.id, filename: document.filename, isPdf: isPdfName(document.filename), sourceFile: null } : null);
  };

  const documentBytes = async (): Promise<Uint8Array> => {
    if (!chosen) throw new Error('no document chosen');
    if (chosen.sourceFile) return new Uint8Array(await chosen.sourceFile.arrayBuffer());
    if (cache.current?.id === chosen.id) return cache.current.bytes;
    const id = chosen.id;
    const bytes = appServices().api.fetchOfficeDocumentContent(id);
    cache.current = { id, bytes };
    try {
      return await bytes;
    } catch (failure) {
      if (cache.current?.id === id) cache.current = null;
      endsPageSession(failure);
      throw failure;
    }
  };

  const onDrop = (event: DragEvent) => {
    event.preventDefault();
    setDragOver(false);
    const file = event.dataTransfer.files[0];
    if (file) void takeFile(file);
  };

  const setRow = (index: number, change: Partial<RecipientRow>) =>
    setRows((list) => list.map((row, i) => (i === index ? { ...row, ...change } : row)));

  const anyFields = rows.some((r) => hasFields(r.fields)) || hasFields(sender.fields);
  const canSend = chosen !== null && uploading === null && rows.some(isNamedRow) && !sending;

  const send = async () => {
    if (!chosen) {
      setError(TEXTS.noDocument);
      return;
    }
    if (!rows.some(isNamedRow)) {
      setError(TEXTS.noRecipient);
      return;
    }
    if (sender.signs && (sender.name.trim() === '' || sender.email.trim() === '')) {
      setError(TEXTS.senderIncomplete);
      return;
    }
    setError(null);
    setSending(true);
    const recipients = recipientsToSend(rows, sender);
    try {
      await appServices().api.requestDocumentSignature(chosen.id, {
        signingOrder: order,
        message: message.trim(),
        recipients,
      });
      onSent(sentNotice(recipients.length));
      void reloadList();
    } catch (failure) {
      if (!endsPageSession(failure)) {
        setError(failure instanceof ApiError && failure.message ? failure.message : TEXTS.sendFailure);
      }
      void reloadList();
    } finally {
      setSending(false);
    }
  };

  const fieldLine = (fields: RecipientRow['fields'], none: string) =>
    chosen?.isPdf ? (hasFields(fields) ? fieldCountText(fields?.length ?? 0) : none) : TEXTS.defaultPlacement;

  return (
    <section className="qm-card qm-sig-composer" aria-labelledby="qm-sig-composer-title">
      <h2 id="qm-sig-composer-title">Novo pedido de assinatura</h2>

      {chosen ? (
        <div className="qm-row qm-sig-chosen">
          <strong dir="auto">{shownFileName(chosen.filename)}</strong>
          <Button
            size="small"
            variant="ghost"
            aria-label="Trocar o documento do pedido"
            onClick={() => {
              setChosen(null);
              cache.current = null;
            }}
          >
            trocar
          </Button>
        </div>
      ) : (
        <>
          <div
            className={dragOver ? 'qm-sig-drop is-over' : 'qm-sig-drop'}
            role="group"
            aria-label="Documento a assinar"
            onDragOver={(event) => {
              event.preventDefault();
              setDragOver(true);
            }}
            onDragLeave={() => setDragOver(false)}
            onDrop={onDrop}
          >
            <p>Arraste aqui o documento para assinar</p>
            <Button size="small" onClick={() => chooser.current?.click()}>
              Escolher arquivo
            </Button>
            <input
              ref={chooser}
              type="file"
              hidden
              aria-label="Arquivo para assinar"
              accept={SIGNABLE_EXTENSIONS.join(',')}
              onChange={(event) => {
                const file = event.target.files?.[0];
                event.target.value = '';
                if (file) void takeFile(file);
              }}
            />
          </div>
          <label className="qm-field">
            <span>…ou escolha um documento do escritório</span>
            <select aria-label="Documento do escritório" value="" onChange={(event) => chooseOffice(event.target.value)}>
              <option value="">Escolha o documento…</option>
              {documents.map((d) => (
                <option key={d.id} value={d.id}>
                  {shownFileName(d.filename)}
                </option>
              ))}
            </select>
          </label>
        </>
      )}
      {uploading !== null && <p className="qm-muted" role="status">Enviando {shownFileName(uploading)}…</p>}

      <h3 className="qm-sig-subtitle">Destinatários</h3>
      {contacts.length > 0 && (
        <div className="qm-row qm-sig-contacts">
          <span className="qm-muted">Já assinaram antes:</span>
          {contacts.slice(0, 8).map((contact) => (
            <button
              key={contact.email}
              type="button"
              className="qm-sig-contact"
              aria-label={`Adicionar destinatário ${shownText(contact.name)}`}
              onClick={() => setRows((list) => rowsWithContact(list, contact))}
            >
              <bdi>{shownText(contact.name)}</bdi>
            </button>
          ))}
        </div>
      )}
      {rows.map((row, index) => (
        <div key={index} className="qm-sig-recipient" data-row={index}>
          <div className="qm-row">
            <label className="qm-field">
              <span>Nome</span>
              <input
                value={row.name}
                placeholder="Como o cliente se chama"
                aria-label={`Nome do signatário ${index + 1}`}
                onChange={(event) => setRow(index, { name: event.target.value })}
              />
            </label>
            <label className="qm-field">
              <span>E-mail</span>
              <input
                type="email"
                value={row.email}
                placeholder="cliente@exemplo.com.br"
                aria-label={`E-mail do signatário ${index + 1}`}
                onChange={(event) => setRow(index, { email: event.target.value })}
              />
            </label>
            {rows.length > 1 && (
              <Button
                size="small"
                variant="ghost"
                aria-label={`Remover signatário ${index + 1}`}
                onClick={() => setRows((list) => list.filter((_, i) => i !== index))}
              >
                <Trash2 size={14} aria-hidden="true" />
              </Button>
            )}
          </div>
          <p className="qm-muted qm-sig-fields-line">{fieldLine(row.fields, 'assinatura e data pelo editor de campos')}</p>
        </div>
      ))}
      <div className="qm-row">
        <Button size="small" onClick={() => setRows((list) => [...list, emptyRow()])}>
          <Plus size={14} aria-hidden="true" /> Adicionar destinatário
        </Button>
        {chosen?.isPdf && (
          <Button size="small" variant="dark" onClick={() => setEditing(true)}>
            {anyFields ? 'Ajustar campos posicionados' : 'Posicionar campos no documento'}
          </Button>
        )}
      </div>

      <label className="qm-row qm-sig-check">
        <input
          type="checkbox"
          checked={sender.signs}
          aria-label="O remetente também assina"
          onChange={(event) =>
            setSender((s) => ({ ...s, signs: event.target.checked, fields: event.target.checked ? s.fields : null }))
          }
        />
        <span>O remetente também assina este documento</span>
      </label>
      {sender.signs && (
        <div className="qm-sig-recipient">
          <div className="qm-row">
            <label className="qm-field">
              <span>Nome do remetente</span>
              <input
                value={sender.name}
                placeholder="Quem envia o documento"
                onChange={(event) => setSender((s) => ({ ...s, name: event.target.value }))}
              />
            </label>
            <label className="qm-field">
              <span>E-mail do remetente</span>
              <input
                type="email"
                value={sender.email}
                placeholder="voce@escritorio.adv.br"
                onChange={(event) => setSender((s) => ({ ...s, email: event.target.value }))}
              />
            </label>
          </div>
          <p className="qm-muted qm-sig-fields-line">{fieldLine(sender.fields, 'os campos do remetente estão na paleta do editor')}</p>
        </div>
      )}

      <label className="qm-field">
        <span>Mensagem para os destinatários (opcional)</span>
        <textarea
          rows={3}
          maxLength={2000}
          value={message}
          placeholder="O que eles leem no e-mail, junto do link de assinatura."
          onChange={(event) => setMessage(event.target.value)}
        />
      </label>

      {rows.length > 1 && (
        <fieldset className="qm-sig-order">
          <legend>Ordem de assinatura</legend>
          {(Object.keys(ORDER_LABELS) as SigningOrder[]).map((key) => (
            <label key={key} className="qm-row">
              <input type="radio" name="signing-order" checked={order === key} onChange={() => setOrder(key)} />
              <span>{ORDER_LABELS[key]}</span>
            </label>
          ))}
        </fieldset>
      )}

      {error && (
        <p className="qm-error-line" role="alert">
          {error}
        </p>
      )}
      <div className="qm-row qm-sig-actions">
        <Button variant="primary" disabled={!canSend} onClick={() => void send()}>
          Enviar para assinatura
        </Button>
        <Button onClick={onClose}>Cancelar</Button>
      </div>

      {editing && chosen?.isPdf && (
        <FieldPlacementEditor
          signers={editorSigners(rows, sender)}
          getBytes={documentBytes}
          onCancel={() => setEditing(false)}
          onCommit={(committed) => {
            const next = commitFields(rows, sender, committed);
            setRows(next.rows);
            setSender(next.sender);
            setEditing(false);
          }}
        />
      )}
    </section>
  );
}
