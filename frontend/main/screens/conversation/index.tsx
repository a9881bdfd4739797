// One conversation with Quilla: the questions, the answers as they stream in, the tool being run, cited sources,
// review notes, the assistant's confirmation requests and the desktop-session cards, and the composer that
// continues the conversation.
import { FileText, Image, Info, LoaderCircle, Sparkles } from 'lucide-react';
import { createContext, memo, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import type { Citation } from '../../../shared/service-surface';
import { Composer, SubmitErrorNote } from '../../composer/composer';
import { COMPOSER_TEXTS } from '../../composer/rules';
import { SessionMonitorCard, SessionRequestCard } from '../../desktop-sessions/cards';
import { taskLabelOf } from '../../desktop-sessions/labels';
import { isolated, shownFileName, shownText } from '../../format';
import { pageStores, useWorkspaceStore } from '../../stores/page-stores';
import type { Message, MessageFile } from '../../stores/workspace-store';
import { ItemFailure, ItemFailureLine } from '../../ui/failure-boundary';
import { Button } from '../../ui/primitives';
import { RetryLine } from '../../ui/retry-line';
import { ConfirmationCard } from './confirmation-card';
import { followEnd, type EndFollower } from './follow-end';
import { AnswerMarkdown } from './markdown';
import {
  drawnOnOpening,
  MESSAGE_GAP_PX,
  MOUNT_STEP,
  NearDrawer,
  questionHeight,
  textHeight,
  unmountedOnOpening,
  waitingHeight,
} from './near-drawing';
export { prepareParser as prepareAnswerParser } from './markdown-tree-client';
import { OutsideLink } from './outside-link';
import './conversation.css';

export const CONVERSATION_TEXTS = {
  notFound: 'Conversa não encontrada.',
  loading: 'Carregando mensagens…',
  empty: 'Nenhuma mensagem nesta conversa.',
  preparing: 'Pesquisando e preparando a resposta…',
  review: 'Revisão humana recomendada — a evidência desta resposta é limitada.',
  interrupted: 'Resposta interrompida.',
  cited: 'Base citada',
  cancel: 'Cancelar resposta',
} as const;

const isStreaming = (m: Message) => m.role === 'AI' && m.status === 'streaming';

/** A citation is a link when its source is a web address (either scheme, any letter case); without one, plain text. */
const isWebSource = (sourceRef: string | null) => /^https?:\/\//i.test(sourceRef ?? '');

export function ConversationScreen({ threadId }: { threadId: string }) {
  const thread = useWorkspaceStore((s) => s.threads.find((t) => t.id === threadId));
  const toolLabel = useWorkspaceStore((s) => s.toolProgress[threadId]);
  const confirmation = useWorkspaceStore((s) => s.pendingConfirmations[threadId]);
  const confirmations = useWorkspaceStore((s) => s.pendingConfirmations);
  const sessionRequests = useWorkspaceStore((s) => s.sessionRequests);
  const sessionViews = useWorkspaceStore((s) => s.sessionViews);
  const end = useRef<EndFollower | null>(null);
  // Where answers cannot be told near the view, every one is drawn at once.
  const [near] = useState(() => (NearDrawer.works ? new NearDrawer() : null));

  const messages = thread?.messages ?? [];
  const streaming = messages.some(isStreaming);
  const awaiting = confirmation?.status === 'pending';
  const requestCount = Object.keys(sessionRequests).length;

  // The view follows the end as the conversation grows while the lawyer is there (as answers stream and are drawn);
  // it is taken there as the conversation opens, as a question is asked, as a confirmation is answered and as session
  // requests come.
  const followed = useCallback((box: HTMLDivElement | null) => {
    const column = box?.firstElementChild;
    if (!box || !column) return undefined;
    const follower = followEnd(box, column);
    end.current = follower;
    near?.attach(box, follower.following);
    return () => {
      follower.stop();
      end.current = null;
      near?.detach();
    };
  }, [near]);
  useEffect(() => {
    end.current?.toEnd();
  }, [threadId, messages.length, confirmation?.status, requestCount]);

  if (!thread) {
    return (
      <section className="qm-conversation is-missing" data-conversation={threadId}>
        <p className="qm-muted">{CONVERSATION_TEXTS.notFound}</p>
      </section>
    );
  }

  const workspace = pageStores().workspace.getState();
  const lastQuestion = [...messages].reverse().find((m) => m.role === 'USER')?.text;
  const taskLabel = taskLabelOf(lastQuestion);
  const parkedApproval = Object.values(confirmations).some(
    (c) => c.status === 'pending' && c.tool.startsWith('computer__'),
  );

  return (
    <section className="qm-conversation" data-conversation={threadId}>
      <header className="qm-conversation-header">
        <h1 title={shownText(thread.title)} dir="auto">
          {shownText(thread.title)}
        </h1>
        {(streaming || awaiting) && (
          <Button size="small" onClick={() => workspace.cancelTurn(threadId)}>
            {CONVERSATION_TEXTS.cancel}
          </Button>
        )}
      </header>
      <div className="qm-conversation-body" ref={followed}>
        <NearDrawing value={near}>
          <div className="qm-conversation-column">
            {thread.loading ? (
              <p className="qm-conversation-status" role="status">
                <LoaderCircle size={15} className="qm-spin" aria-hidden="true" /> {CONVERSATION_TEXTS.loading}
              </p>
            ) : thread.loadError ? (
              // A failed load is said as such, over whatever is shown; it is never an empty conversation.
              <RetryLine text={thread.loadError} onRetry={() => void workspace.loadThreadMessages(threadId)} />
            ) : (
              messages.length === 0 && <p className="qm-conversation-status">{CONVERSATION_TEXTS.empty}</p>
            )}
            {/* A question asked while the stored messages load is shown with its answer at once. */}
            {messages.length > 0 && <MessageList key={threadId} messages={messages} toolLabel={toolLabel} hideEmptyStreaming={awaiting} />}
            {confirmation && (
              <ItemFailure kind="card">
                <ConfirmationCard
                  confirmation={confirmation}
                  respond={(approved) => void workspace.respondConfirmation(threadId, approved)}
                />
              </ItemFailure>
            )}
            {Object.values(sessionRequests).map((request) => (
              <ItemFailure key={request.requestId} kind="card">
                <SessionRequestCard request={request} />
              </ItemFailure>
            ))}
            {Object.values(sessionViews).map((view) => (
              <ItemFailure key={view.uid} kind="card">
                <SessionMonitorCard view={view} taskLabel={taskLabel} parkedApproval={parkedApproval} />
              </ItemFailure>
            ))}
          </div>
        </NearDrawing>
      </div>
      <footer className="qm-conversation-footer">
        <div className="qm-conversation-column">
          <SubmitErrorNote />
          <Composer
            variant="followup"
            placeholder={COMPOSER_TEXTS.followUpPlaceholder}
            disabled={streaming && !awaiting}
            onSubmit={(text) => void workspace.sendFollowUp(threadId, text)}
          />
        </div>
      </footer>
    </section>
  );
}

/** What draws the answers of the conversation's view as they come near it; none draws them all at once. */
const NearDrawing = createContext<NearDrawer | null>(null);
/** Whether an answer is drawn as it is put in the page: where not, it waits to come near the view. */
const DrawnAtOnce = createContext<(message: Message) => boolean>(() => true);

/** The room a message not in the page yet takes: an answer's as it waits to be drawn, a question's by its text. */
const roomOf = (message: Message) =>
  message.role === 'USER' ? questionHeight(message.text) : waitingHeight(message);

/**
 * The questions and answers; one that cannot be drawn, or that the service sent in a form that cannot be read, shows
 * as a failure in its own place, never of the conversation. The newest answers, those the view opens on, are drawn
 * at once; the others as they come near the view (near-drawing.ts). A conversation of hundreds of messages puts only
 * its newest in the page as it opens, the others a step at a time after, each step a task of its own, holding their
 * room meanwhile.
 */
export function MessageList({
  messages,
  toolLabel,
  hideEmptyStreaming,
}: {
  messages: readonly Message[];
  toolLabel: string | undefined;
  hideEmptyStreaming: boolean;
}) {
  const near = useContext(NearDrawing);
  // The messages, from the first, not in the page yet.
  const [left, setLeft] = useState(() => (near ? unmountedOnOpening(messages, roomOf, window.innerHeight) : 0));
  const out = Math.min(left, messages.length);
  const room = useRef<HTMLDivElement>(null);
  const placed = useRef<(() => void) | null>(null);
  useEffect(() => {
    if (out === 0) return undefined;
    const step = setTimeout(() => {
      const next = room.current?.nextElementSibling;
      placed.current = next && near ? near.holdPlace(next) : null;
      // Put in the page in this task, the look at the view's place with it: a frame between them may move the view.
      flushSync(() => setLeft(Math.max(0, out - MOUNT_STEP)));
    }, 0);
    return () => clearTimeout(step);
  }, [out, near]);
  useLayoutEffect(() => {
    placed.current?.();
    placed.current = null;
  }, [out]);
  let waiting = 0;
  for (let index = 0; index < out; index += 1) waiting += roomOf(messages[index] as Message) + MESSAGE_GAP_PX;
  // Asked only as an answer is put in the page, and reckoned once for the messages as they are then: not on every token.
  const latest = useRef(messages);
  latest.current = messages;
  const atOnce = useMemo(() => {
    if (!near) return () => true;
    let of: readonly Message[] | null = null;
    let drawn = new Set<Message>();
    return (message: Message) => {
      if (of !== latest.current) {
        of = latest.current;
        drawn = drawnOnOpening(of.filter((shown) => shown.role !== 'USER'), window.innerHeight);
      }
      return drawn.has(message);
    };
  }, [near]);
  return (
    <DrawnAtOnce value={atOnce}>
      {out > 0 && <div className="qm-messages-waiting" ref={room} aria-hidden="true" style={{ height: waiting - MESSAGE_GAP_PX }} />}
      {(out > 0 ? messages.slice(out) : messages).map((message) => {
        if (hideEmptyStreaming && isStreaming(message) && message.text === '') return null;
        if (message.unreadable) return <ItemFailureLine key={message.id} kind="message" />;
        return (
          <ItemFailure key={message.id} kind="message">
            {message.role === 'USER' ? (
              <Question message={message} />
            ) : (
              <Answer message={message} toolLabel={isStreaming(message) ? toolLabel : undefined} />
            )}
          </ItemFailure>
        );
      })}
    </DrawnAtOnce>
  );
}

const Question = memo(function Question({ message }: { message: Message }) {
  return (
    <div className="qm-question">
      {message.attachments && <FileChips files={message.attachments} />}
      <p dir="auto">{message.text}</p>
    </div>
  );
});

function FileChips({ files }: { files: readonly MessageFile[] }) {
  const open = (id: string) => void pageStores().workspace.getState().openAttachment(id);
  return (
    <div className="qm-file-chips">
      {files.map((file) => {
        const Symbol = file.kind === 'image' ? Image : FileText;
        const name = shownFileName(file.name);
        return (
          <button
            key={file.documentId}
            type="button"
            className="qm-file-chip"
            title={`Abrir ${isolated(name)}`}
            aria-label={`Abrir anexo ${name}`}
            onClick={() => open(file.documentId)}
          >
            <Symbol size={13} aria-hidden="true" />
            <span dir="auto">{name}</span>
          </button>
        );
      })}
    </div>
  );
}

/**
 * An answer, drawn once it is near the view (or streaming, or among the newest as the conversation opens); until then
 * an empty box of the height it will likely take, the same element that then holds it.
 */
const Answer = memo(function Answer({ message, toolLabel }: { message: Message; toolLabel: string | undefined }) {
  const near = useContext(NearDrawing);
  const atOnce = useContext(DrawnAtOnce);
  const streaming = message.status === 'streaming';
  const [drawn, setDrawn] = useState(() => !near || streaming || atOnce(message));
  const shown = drawn || streaming;
  const box = useRef<HTMLElement>(null);
  const current = useRef(message);
  current.current = message;
  /** The height the answer waited in, where it did. */
  const waited = useRef<number | undefined>(undefined);
  useEffect(() => {
    const element = box.current;
    if (!near || !element) return undefined;
    if (!shown) return near.wait(element, () => setDrawn(true));
    return near.keepHeight(element, () => current.current, true, waited.current);
  }, [near, shown]);
  // A stored message of an author the page does not know is shown as written, without Quilla's name over it.
  const quilla = message.role === 'AI';
  const className = quilla ? 'qm-answer' : 'qm-answer is-other';
  if (!shown) {
    waited.current = waitingHeight(message);
    return <article className={`${className} is-waiting`} data-answer={message.status} ref={box} aria-busy="true" style={{ height: waited.current }} />;
  }
  return (
    <article className={className} data-answer={message.status} ref={box}>
      {quilla && (
        <h3 className="qm-answer-heading">
          <Sparkles size={14} aria-hidden="true" /> Quilla
        </h3>
      )}
      <div className="qm-answer-box">
        {streaming && message.text === '' ? (
          toolLabel ? (
            <p className="qm-answer-progress" role="status">
              <LoaderCircle size={14} className="qm-spin" aria-hidden="true" /> {toolLabel}
            </p>
          ) : (
            // The dots are drawn one by one; assistive technology hears the whole sentence.
            <p className="qm-answer-progress" role="status" aria-label={CONVERSATION_TEXTS.preparing}>
              {CONVERSATION_TEXTS.preparing.slice(0, -1)}
              <span className="qm-dots" aria-hidden="true">
                <span>.</span>
                <span>.</span>
                <span>.</span>
              </span>
            </p>
          )
        ) : message.status === 'error' ? (
          <p className="qm-answer-error" role="alert">
            <Info size={15} aria-hidden="true" /> {message.errorText}
          </p>
        ) : (
          <AnswerText message={message} streaming={streaming} />
        )}
        {message.artifacts && <FileChips files={message.artifacts} />}
        {message.citations.length > 0 && <Citations citations={message.citations} />}
        {message.requiresHumanReview && <p className="qm-answer-review">{CONVERSATION_TEXTS.review}</p>}
        {message.status === 'cancelled' && <p className="qm-answer-cancelled">{CONVERSATION_TEXTS.interrupted}</p>}
        {message.status === 'interrupted' && (
          <p className="qm-answer-cancelled" role="status">
            {message.notice ?? CONVERSATION_TEXTS.interrupted}
          </p>
        )}
        {streaming && <span className="qm-cursor" aria-hidden="true" />}
      </div>
    </article>
  );
});

/**
 * An answer's text. A complete one keeps the room its text will likely take until it is drawn whole, what it shows
 * meanwhile at the room's end: one that shows little while its tree is parsed would otherwise bring the answers above
 * it into view, to be drawn too, for a moment. Out of the view, it is not laid out, and keeps the height it last took.
 */
function AnswerText({ message, streaming }: { message: Message; streaming: boolean }) {
  const near = useContext(NearDrawing);
  const [held, setHeld] = useState(() => near !== null && !streaming);
  const release = useCallback(() => setHeld(false), []);
  const kept = held && !streaming;
  const box = useRef<HTMLDivElement>(null);
  const current = useRef(message);
  current.current = message;
  useEffect(() => {
    const element = box.current;
    if (!near || !element) return undefined;
    return near.keepHeight(element, () => current.current, false);
  }, [near]);
  const room = near && !streaming ? textHeight(message) : undefined;
  const className = room === undefined ? 'qm-answer-text' : kept ? 'qm-answer-text is-complete is-held' : 'qm-answer-text is-complete';
  const style = room === undefined ? undefined : { containIntrinsicSize: `auto ${room}px`, ...(kept && { minHeight: room }) };
  return (
    <div className={className} ref={box} style={style}>
      <AnswerMarkdown text={message.text} streaming={streaming} onWhole={kept ? release : undefined} />
    </div>
  );
}

function Citations({ citations }: { citations: readonly Citation[] }) {
  return (
    <div className="qm-citations">
      <span className="qm-citations-label">{CONVERSATION_TEXTS.cited}</span>
      <ul>
        {citations.map((citation, index) => (
          <li key={index}>
            {isWebSource(citation.sourceRef) ? (
              <OutsideLink className="qm-citation is-link" href={citation.sourceRef}>
                <bdi>{shownText(citation.label)}</bdi>
              </OutsideLink>
            ) : (
              <span className="qm-citation" dir="auto">
                {shownText(citation.label)}
              </span>
            )}
          </li>
        ))}
      </ul>
    </div>
  );
}

