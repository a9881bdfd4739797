// "Ações agendadas": questions the assistant runs in a conversation on a cron schedule (UTC), even with the app
// closed. The schedule is judged by the service, not here.
import { Pause, Play, Trash2 } from 'lucide-react';
import { useState, type FormEvent } from 'react';
import { ApiError } from '../../../shared/service-request';
import type { ConversationSummary } from '../../../shared/service-surface';
import { shownText } from '../../format';
import { appServices } from '../../service/app-services';
import { useServiceRead } from '../../service/use-service-read';
import { conversationTitle } from '../../stores/conversation-rules';
import { endsPageSessionOn401 } from '../../stores/page-stores';
import { Alert, Field, SettingsCard } from '../../ui/card';
import { Button } from '../../ui/primitives';
import { jobPauseText, jobRunsText } from './rules';

const NO_CONVERSATIONS: ConversationSummary[] = [];

export function ScheduledActionsCard() {
  const [destination, setDestination] = useState('');
  const [prompt, setPrompt] = useState('');
  const [schedule, setSchedule] = useState('');
  const [changing, setChanging] = useState(false);
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState<string | null>(null);

  // A change and a new action each read the list again, also while another read is on its way: only the newest read
  // is shown. Its failure is the card's one error, as a failed change's is.
  const read = useServiceRead(
    async () => {
      const { api } = appServices();
      const [jobs, conversations] = await Promise.all([api.listJobs(), api.listConversations()]);
      return { jobs, conversations };
    },
    {
      onUnauthenticated: endsPageSessionOn401,
      log: 'scheduled actions load failed',
      failureText: () => {
        setError('Não foi possível carregar as ações agendadas.');
        return null;
      },
      taken: ({ conversations }) =>
        setDestination((chosen) => (chosen === '' && conversations[0] ? conversations[0].id : chosen)),
    },
  );
  const jobs = read.data?.jobs ?? null;
  const conversations = read.data?.conversations ?? NO_CONVERSATIONS;
  const load = read.reload;

  const change = async (run: () => Promise<unknown>) => {
    if (changing) return;
    setChanging(true);
    setError(null);
    try {
      await run();
      await load();
    } catch (failure) {
      if (endsPageSessionOn401(failure)) return;
      console.error('scheduled action change failed', failure);
      setError('Não foi possível atualizar a ação agendada.');
    } finally {
      setChanging(false);
    }
  };

  const canCreate = destination !== '' && prompt.trim() !== '' && schedule.trim() !== '' && !creating;

  const create = async (event: FormEvent) => {
    event.preventDefault();
    if (!canCreate) return;
    setCreating(true);
    setError(null);
    try {
      await appServices().api.createJob({ conversationId: destination, prompt: prompt.trim(), schedule: schedule.trim() });
      setPrompt('');
      setSchedule('');
      await load();
    } catch (failure) {
      if (endsPageSessionOn401(failure)) return;
      console.error('scheduled action create failed', failure);
      setError(
        failure instanceof ApiError && failure.message.trim() !== '' ? failure.message : 'Não foi possível agendar a ação.',
      );
    } finally {
      setCreating(false);
    }
  };

  const { api } = appServices();
  return (
    <SettingsCard title="Ações agendadas">
      <p className="qm-muted">
        O assistente executa uma pergunta na conversa escolhida, no horário indicado — mesmo sem o app aberto. A
        resposta aparece na conversa.
      </p>
      {jobs !== null && jobs.length === 0 && <p className="qm-muted">Nenhuma ação agendada.</p>}
      {jobs !== null && jobs.length > 0 && (
        <ul className="qm-settings-list">
          {jobs.map((job) => {
            const pause = jobPauseText(job);
            return (
              <li key={job.id} className="qm-settings-list-row">
                <div className="qm-settings-list-main">
                  <p className="qm-settings-ellipsis">{job.prompt}</p>
                  <p className="qm-muted">
                    <code className="qm-mono">{job.schedule}</code> (UTC){jobRunsText(job)}
                  </p>
                  {pause && <p className="qm-settings-warning">{pause}</p>}
                  {job.lastStatus === 'failed' && job.lastError && <p className="qm-error-line">{job.lastError}</p>}
                </div>
                <div className="qm-row">
                  {job.enabled ? (
                    <Button size="small" disabled={changing} onClick={() => void change(() => api.pauseJob(job.id))}>
                      <Pause size={14} aria-hidden="true" /> Pausar
                    </Button>
                  ) : (
                    <Button size="small" disabled={changing} onClick={() => void change(() => api.resumeJob(job.id))}>
                      <Play size={14} aria-hidden="true" /> Retomar
                    </Button>
                  )}
                  <Button
                    size="small"
                    variant="ghost"
                    aria-label="Cancelar ação agendada"
                    title="Cancelar ação agendada"
                    disabled={changing}
                    onClick={() => void change(() => api.deleteJob(job.id))}
                  >
                    <Trash2 size={14} aria-hidden="true" />
                  </Button>
                </div>
              </li>
            );
          })}
        </ul>
      )}
      <form className="qm-stack" onSubmit={(event) => void create(event)}>
        <Field label="Conversa de destino">
          <select value={destination} onChange={(event) => setDestination(event.target.value)}>
            {conversations.length === 0 && <option value="">Nenhuma conversa</option>}
            {conversations.map((conversation) => (
              <option key={conversation.id} value={conversation.id}>
                {shownText(conversationTitle(conversation.title))}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Pergunta agendada">
          <textarea rows={2} value={prompt} onChange={(event) => setPrompt(event.target.value)} />
        </Field>
        <Field label="Horário (cron, UTC — cinco campos: minuto hora dia mês dia-da-semana)">
          <input
            className="qm-mono"
            value={schedule}
            placeholder="0 9 * * 1-5"
            spellCheck={false}
            onChange={(event) => setSchedule(event.target.value)}
          />
        </Field>
        <div className="qm-row">
          <Button type="submit" variant="primary" disabled={!canCreate}>
            {creating ? 'Agendando…' : 'Agendar ação'}
          </Button>
        </div>
      </form>
      <Alert text={error} />
    </SettingsCard>
  );
}
