// The composer: where a question is written, with its context switch and attachments. The home screen shows the
// large one; the conversation view a smaller one that continues the conversation.
import { ArrowUp, Check, FileText, Image, ImagePlus, Info, LoaderCircle, Paperclip, X } from 'lucide-react';
import { useEffect, useRef, useState, type DragEvent, type KeyboardEvent } from 'react';
import { pageStores, useWorkspaceStore } from '../stores/page-stores';
import { attachmentGate, type ComposerAttachment } from '../stores/conversation-rules';
import { questionSlot } from '../stores/workspace-store';
import { isolated, shownFileName } from '../format';
import { KeyCap } from '../ui/primitives';
import {
  COMPOSER_TEXTS,
  DOCUMENT_ACCEPT,
  IMAGE_ACCEPT,
  MAX_ATTACHMENTS,
  MAX_IMAGES,
  admitFiles,
  chipText,
  helpLine,
  leftOutNotice,
} from './rules';
import './composer.css';

export interface ComposerProps {
  variant: 'primary' | 'followup';
  placeholder?: string;
  onSubmit: (text: string) => void;
  disabled?: boolean;
  /** Each change to a value above 0 focuses the text. */
  focusKey?: number;
}

const MAX_HEIGHT = { primary: 208, followup: 132 } as const;

export function Composer({ variant, placeholder = COMPOSER_TEXTS.placeholder, onSubmit, disabled = false, focusKey = 0 }: ComposerProps) {
  const workspace = pageStores().workspace.getState();
  const attachments = useWorkspaceStore((s) => s.attachments);
  const route = useWorkspaceStore((s) => s.route);
  const contextModes = useWorkspaceStore((s) => s.contextModes);
  const draftContextMode = useWorkspaceStore((s) => s.draftContextMode);
  const composerDraft = useWorkspaceStore((s) => s.composerDraft);
  const slot = questionSlot(route);
  const sending = useWorkspaceStore((s) => s.sending[slot]);
  const returned = useWorkspaceStore((s) => s.returnedQuestions[slot]);

  const [text, setText] = useState('');
  const [dragging, setDragging] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const textArea = useRef<HTMLTextAreaElement>(null);
  const documentPicker = useRef<HTMLInputElement>(null);
  const imagePicker = useRef<HTMLInputElement>(null);

  const mode = route.kind === 'conversation' ? (contextModes[route.threadId] ?? 'case') : draftContextMode;
  const gate = attachmentGate(attachments);
  const images = attachments.filter((a) => a.kind === 'image').length;
  const canSend = text.trim() !== '' && !disabled && sending === undefined && gate === null;

  useEffect(() => {
    if (focusKey > 0) textArea.current?.focus();
  }, [focusKey]);

  useEffect(() => {
    if (composerDraft === null) return;
    setText((own) => (own.trim() === '' ? composerDraft : own));
    workspace.setComposerDraft(null);
    textArea.current?.focus();
  }, [composerDraft, workspace]);

  // A question that could not be sent comes back; what was typed meanwhile stays after it, so neither is lost. The
  // store is read again here, so the question is taken in once.
  useEffect(() => {
    if (returned === undefined) return;
    const back = pageStores().workspace.getState().returnedQuestions[slot];
    if (back === undefined) return;
    workspace.takeReturnedQuestion(slot);
    setText((own) => (own.trim() === '' ? back : `${back}\n\n${own}`));
    textArea.current?.focus();
  }, [returned, slot, workspace]);

  // A composer taken off the screen by an expired session leaves what was typed with the store, which keeps it for
  // the lawyer's next sign-in.
  const unsent = useRef({ slot, text });
  useEffect(() => {
    unsent.current = { slot, text };
  });
  useEffect(
    () => () => {
      if (pageStores().session.getState().status !== 'expired') return;
      workspace.keepDraft(unsent.current.slot, unsent.current.text);
    },
    [workspace],
  );

  // The text area grows with its content up to the variant's height, then scrolls.
  useEffect(() => {
    const area = textArea.current;
    if (!area) return;
    area.style.height = 'auto';
    area.style.height = `${Math.min(area.scrollHeight, MAX_HEIGHT[variant])}px`;
  }, [text, variant]);

  const addFiles = (files: readonly File[]) => {
    setNotice(null);
    const { accepted, leftOut } = admitFiles(files, pageStores().workspace.getState().attachments);
    if (accepted.length > 0) workspace.attachFiles(accepted);
    if (leftOut > 0) setNotice(leftOutNotice(leftOut));
  };

  const submit = () => {
    if (!canSend) return;
    onSubmit(text.trim());
    setText('');
    setNotice(null);
    textArea.current?.focus();
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== 'Enter' || event.shiftKey || event.nativeEvent.isComposing) return;
    event.preventDefault();
    submit();
  };

  const dragHandlers = {
    onDragEnter: (event: DragEvent) => {
      if (!event.dataTransfer.types.includes('Files')) return;
      event.preventDefault();
      setDragging(true);
    },
    onDragOver: (event: DragEvent) => {
      if (!event.dataTransfer.types.includes('Files')) return;
      event.preventDefault();
      event.dataTransfer.dropEffect = 'copy';
    },
    onDragLeave: (event: DragEvent) => {
      if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setDragging(false);
    },
    onDrop: (event: DragEvent) => {
      event.preventDefault();
      setDragging(false);
      addFiles(Array.from(event.dataTransfer.files));
    },
  };

  const pick = (input: HTMLInputElement | null) => {
    if (!input) return;
    addFiles(Array.from(input.files ?? []));
    input.value = ''; // the same file may be chosen again
  };

  const help = helpLine(variant, gate, notice, disabled);

  return (
    <div
      className={`qm-composer is-${variant}${dragging ? ' is-dragging' : ''}${sending === undefined ? '' : ' is-sending'}`}
      {...dragHandlers}
    >
      <div className="qm-composer-tools">
        <div className="qm-context-switch" role="group" aria-label="Contexto da conversa">
          <button
            type="button"
            aria-pressed={mode === 'case'}
            title="A IA pode usar os documentos e a memória do caso e do escritório"
            onClick={() => workspace.setContextMode('case')}
          >
            Caso + escritório
          </button>
          <button
            type="button"
            aria-pressed={mode === 'office'}
            title="A IA usa só a memória do escritório — nada do caso entra na resposta"
            onClick={() => workspace.setContextMode('office')}
          >
            Só escritório
          </button>
        </div>
        <button
          type="button"
          className="qm-composer-tool"
          disabled={attachments.length >= MAX_ATTACHMENTS}
          title={attachments.length >= MAX_ATTACHMENTS ? COMPOSER_TEXTS.tooManyFiles : undefined}
          onClick={() => documentPicker.current?.click()}
        >
          <Paperclip size={14} aria-hidden="true" />
          Anexar documento
        </button>
        <button
          type="button"
          className="qm-composer-tool"
          disabled={images >= MAX_IMAGES}
          title={images >= MAX_IMAGES ? COMPOSER_TEXTS.tooManyImages : undefined}
          onClick={() => imagePicker.current?.click()}
        >
          <ImagePlus size={14} aria-hidden="true" />
          Anexar imagem
        </button>
        <input ref={documentPicker} type="file" multiple accept={DOCUMENT_ACCEPT} hidden onChange={(e) => pick(e.currentTarget)} />
        <input ref={imagePicker} type="file" multiple accept={IMAGE_ACCEPT} hidden onChange={(e) => pick(e.currentTarget)} />
        {attachments.map((attachment) => (
          <AttachmentChip key={attachment.id} attachment={attachment} remove={() => workspace.removeAttachment(attachment.id)} />
        ))}
      </div>
      {sending !== undefined && (
        <p className="qm-composer-sending" role="status">
          <LoaderCircle size={14} className="qm-spin" aria-hidden="true" />
          <span className="qm-composer-sending-label">{COMPOSER_TEXTS.sending}</span>
          <span className="qm-composer-sending-text" title={sending} dir="auto">
            {sending}
          </span>
        </p>
      )}
      <div className="qm-composer-entry">
        <textarea
          ref={textArea}
          aria-label="Pergunta jurídica"
          rows={variant === 'primary' ? 2 : 1}
          placeholder={dragging ? COMPOSER_TEXTS.dropPlaceholder : placeholder}
          value={text}
          onChange={(event) => setText(event.target.value)}
          onKeyDown={onKeyDown}
        />
        <button
          type="button"
          className="qm-composer-send"
          aria-label="Enviar pergunta"
          title={gate ?? undefined}
          disabled={!canSend}
          onClick={submit}
        >
          <ArrowUp size={16} aria-hidden="true" />
        </button>
      </div>
      <p className="qm-composer-help" aria-live="polite">
        {help ?? (
          <>
            <KeyCap>↵</KeyCap> envia · <KeyCap>⇧↵</KeyCap> nova linha
          </>
        )}
      </p>
    </div>
  );
}

function AttachmentChip({ attachment, remove }: { attachment: ComposerAttachment; remove: () => void }) {
  const text = chipText(attachment);
  const Symbol = attachment.kind === 'image' ? Image : FileText;
  const name = shownFileName(attachment.name);
  return (
    <span
      className={`qm-chip is-${attachment.status}`}
      title={attachment.status === 'failed' && attachment.error ? attachment.error : `${isolated(name)} — ${text}`}
      data-attachment={attachment.name}
    >
      <Symbol size={13} aria-hidden="true" />
      <span className="qm-chip-name" dir="auto">
        {name}
      </span>
      {attachment.status === 'uploading' && <LoaderCircle size={12} className="qm-spin" aria-hidden="true" />}
      {attachment.status === 'registered' && attachment.kind === 'document' && (
        <FileText size={12} className="qm-pulse" aria-hidden="true" />
      )}
      {attachment.status === 'indexed' && <Check size={12} aria-hidden="true" />}
      <span className="qm-chip-status">{text}</span>
      <button type="button" className="qm-chip-remove" aria-label={`Remover ${name}`} onClick={remove}>
        <X size={12} aria-hidden="true" />
      </button>
    </span>
  );
}

/** The store's failure line (`submitError`), drawn over the composer of the home screen and of a conversation. */
export function SubmitErrorNote() {
  const failure = useWorkspaceStore((s) => s.submitError);
  if (!failure) return null;
  return (
    <p className="qm-submit-note" role="alert">
      <Info size={15} aria-hidden="true" />
      <span>{failure}</span>
    </p>
  );
}
