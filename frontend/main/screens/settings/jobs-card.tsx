// "Ações agendadas": questions the assistant runs in a conversation on a cron schedule (UTC), even with the app
// closed. The schedule is judged by the service, not here.
import { Pause, Play, Trash2 } from 'lucide-react';
import { useCallback, useEffect, useState, type FormEvent } from 'react';
import { ApiError } from '../../../shared/service-request';
import type { ConversationSummary, Job } from '../../../shared/service-surface';
import { appServices } from '../../service/app-services';
import { Button } from '../../ui/primitives';
import { useNewestRead } from '../../use-repeat-while';
import { expiresOn401 } from '../agenda/account-actions';
import { Alert, Field, SettingsCard } from './card';
import { jobPauseText, jobRunsText } from './rules';

export function ScheduledActionsCard() {
  const [jobs, setJobs] = useState<Job[] | null>(null);
  const [conversations, setConversations] = useState<ConversationSummary[]>([]);
  const [destination, setDestination] = useState('');
  const [prompt, setPrompt] = useState('');
  const [schedule, setSchedule] = useState('');
  const [changing, setChanging] = useState(false);
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState<string | null>(null);

  // A change and a new action each read the list again, also while another read is on its way: only the newest read
  // is shown.
  const beginRead = useNewestRead();
  const load = useCallback(async () => {
    const { api } = appServices();
    const newest = beginRead();
    try {
      const [readJobs, readConversations] = await Promise.all([api.listJobs(), api.listConversations()]);
      if (!newest()) return;
      setJobs(readJobs);
      setConversations(readConversations);
      setDestination((chosen) => (chosen === '' && readConversations[0] ? readConversations[0].id : chosen));
    } catch (failure) {
      if (expiresOn401(failure) || !newest()) return;
      console.error('scheduled actions load failed', failure);
      setError('Não foi possível carregar as ações agendadas.');
    }
  }, [beginRead]);

  useEffect(() => {
    void load();
  }, [load]);

  const change = async (run: () => Promise<unknown>) => {
    if (changing) return;
    setChanging(true);
    setError(null);
    try {
      await run();
      await load();
    } catch (failure) {
      if (expiresOn401(failure)) return;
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
      if (expiresOn401(failure)) return;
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
                {conversation.title}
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
