// The conversations view: every conversation with Quilla, in the order the service keeps them. A list that could
// not be read says so over what is shown, never as an empty list.
import { MessageSquare } from 'lucide-react';
import { shownText } from '../../format';
import { pageStores, useWorkspaceStore } from '../../stores/page-stores';
import { EmptyState } from '../../ui/primitives';
import { RetryLine } from '../../ui/retry-line';
import { ScreenPage } from '../../ui/screen-page';
import { WindowedList } from '../../ui/windowed-list';
import './conversations.css';

/** Every row is this high (its button and the gap under it), so only the rows in view are drawn. */
const ROW_HEIGHT = 50;

const shortDate = new Intl.DateTimeFormat('pt-BR', { dateStyle: 'short' });
const two = (n: number) => String(n).padStart(2, '0');

/** "Hoje às hh:mm" for today, else "{short date} às hh:mm". */
export function conversationTime(at: number, now: Date = new Date()): string {
  const when = new Date(at);
  const clock = `${two(when.getHours())}:${two(when.getMinutes())}`;
  const today =
    when.getFullYear() === now.getFullYear() && when.getMonth() === now.getMonth() && when.getDate() === now.getDate();
  return today ? `Hoje às ${clock}` : `${shortDate.format(when)} às ${clock}`;
}

export function ConversationsScreen() {
  const threads = useWorkspaceStore((s) => s.threads);
  const loading = useWorkspaceStore((s) => s.threadsLoading);
  const failure = useWorkspaceStore((s) => s.threadsError);
  const workspace = pageStores().workspace.getState();
  const open = (id: string) => workspace.openConversation(id);
  return (
    <ScreenPage view="conversations">
      {failure && <RetryLine text={failure} onRetry={() => void workspace.loadThreads()} />}
      {loading && threads.length === 0 ? (
        <p className="qm-muted" role="status">
          Carregando conversas…
        </p>
      ) : threads.length === 0 ? (
        !failure && (
          <EmptyState
            icon={<MessageSquare size={22} />}
            title="Nenhuma conversa ainda"
            description="As conversas com o Quilla ficam salvas aqui, com as fontes citadas. Pergunte na tela inicial para começar a primeira."
          />
        )
      ) : (
        <WindowedList
          items={threads}
          rowHeight={ROW_HEIGHT}
          label="Conversas"
          className="qm-conversation-rows"
          keyOf={(thread) => thread.id}
          renderRow={(thread) => (
            <button type="button" onClick={() => open(thread.id)}>
              <MessageSquare size={16} aria-hidden="true" />
              <span className="qm-conversation-row-title" dir="auto">
                {shownText(thread.title)}
              </span>
              <span className="qm-conversation-row-time">{conversationTime(thread.updatedAt || thread.createdAt)}</span>
            </button>
          )}
        />
      )}
    </ScreenPage>
  );
}
