// "E-mail do escritório" and "Calendário do escritório": the office's account of each kind, what the assistant may do
// in it, and its connection (the e-mail by IMAP and SMTP or by OAuth, the calendar by OAuth only). Passwords and
// tokens stay at the service; the password typed here goes out with the connection and the field is emptied once the
// service has taken it (a refused attempt keeps it, so a mistyped server can be corrected without typing it again).
import { useState, type FormEvent } from 'react';
import type { AccountPermissions } from '../../../shared/service-surface';
import { openGivenAddress } from '../../host';
import {
  accountErrorText,
  connectedAtSuffix,
  offeredProviders,
  providerLabel,
  type AccountKind,
} from '../../office-accounts';
import { appServices } from '../../service/app-services';
import { useServiceRead } from '../../service/use-service-read';
import { endsPageSessionOn401 } from '../../stores/page-stores';
import { Alert, Field, Notice, ProviderButtons, SettingsCard, Switch, useCardActions } from '../../ui/card';
import { Badge, Button } from '../../ui/primitives';
import { EMPTY_EMAIL_FORM, emailConnectionOf, emailFormProblem, type EmailForm } from './rules';

interface KindTexts {
  title: string;
  description: string;
  loadFailure: string;
  connectedGroup: string;
  formGroup: string;
  readLabel: string;
  sendLabel: string;
  disconnected: string;
  disconnectFailure: string;
}

const TEXTS: Record<AccountKind, KindTexts> = {
  email: {
    title: 'E-mail do escritório',
    description:
      'A conta que o assistente usa para ler e enviar e-mails do escritório. A senha fica cifrada no servidor — nunca neste app, nunca exibida — e o que o agente pode fazer nela você decide abaixo.',
    loadFailure: 'Não foi possível carregar a conexão de e-mail.',
    connectedGroup: 'O que o agente pode fazer nesta conta',
    formGroup: 'O que o agente poderá fazer nesta conta',
    readLabel: 'Ler e-mails da caixa de entrada',
    sendLabel: 'Enviar e-mails — sempre com sua confirmação no chat antes de partir',
    disconnected: 'Conta desconectada.',
    disconnectFailure: 'Não foi possível desconectar a conta.',
  },
  calendar: {
    title: 'Calendário do escritório',
    description:
      'A agenda que o assistente consulta e onde cria eventos do escritório. Os tokens ficam cifrados no servidor — nunca neste app, nunca exibidos — e o que o agente pode fazer nela você decide abaixo.',
    loadFailure: 'Não foi possível carregar a conexão de calendário.',
    connectedGroup: 'O que o agente pode fazer nesta agenda',
    formGroup: 'O que o agente pode fazer nesta agenda',
    readLabel: 'Consultar compromissos da agenda',
    sendLabel: 'Criar eventos — sempre com sua confirmação no chat antes de criar',
    disconnected: 'Agenda desconectada.',
    disconnectFailure: 'Não foi possível desconectar a agenda.',
  },
};

type Running = 'connect' | 'permissions' | 'disconnect' | 'oauth' | null;

function operations(kind: AccountKind) {
  const { api } = appServices();
  return kind === 'email'
    ? {
        read: () => api.getEmailAccount(),
        permissions: (p: AccountPermissions) => api.updateEmailPermissions(p),
        disconnect: () => api.disconnectEmailAccount(),
        authorizeUrl: (provider: string) => api.getEmailOAuthAuthorizeUrl(provider),
      }
    : {
        read: () => api.getCalendarAccount(),
        permissions: (p: AccountPermissions) => api.updateCalendarPermissions(p),
        disconnect: () => api.disconnectCalendarAccount(),
        authorizeUrl: (provider: string) => api.getCalendarOAuthAuthorizeUrl(provider),
      };
}

export function OfficeAccountCard({ kind }: { kind: AccountKind }) {
  const texts = TEXTS[kind];
  const actions = useCardActions<Exclude<Running, null>>();
  const { running, notice, setNotice } = actions;
  const [form, setForm] = useState<EmailForm>(EMPTY_EMAIL_FORM);
  const [canRead, setCanRead] = useState(true);
  const [canSend, setCanSend] = useState(false);
  const [confirming, setConfirming] = useState(false);

  // The connection form is there before the first read answers: what a connection or a permission change answers is
  // newer than any read still on its way, and a read started after them is newer still. Only the newest is shown.
  const accountRead = useServiceRead(() => operations(kind).read(), {
    onUnauthenticated: endsPageSessionOn401,
    log: `${kind} account load failed`,
    failureText: texts.loadFailure,
    taken: (answer) => {
      if (answer.connected) {
        setCanRead(answer.agent_can_read);
        setCanSend(answer.agent_can_send);
      }
    },
  });
  const account = accountRead.data;

  /** Runs one action; a failure is told in this kind's texts, a 401 ends the session. */
  const act = (which: Exclude<Running, null>, work: () => Promise<void>, otherwise: string) =>
    actions.run(which, work, (failure) => (endsPageSessionOn401(failure) ? null : accountErrorText(kind, failure, otherwise)));

  const connect = (event: FormEvent) => {
    event.preventDefault();
    if (running) return;
    const problem = emailFormProblem(form);
    if (problem) {
      actions.setError(problem);
      return;
    }
    const connection = emailConnectionOf(form, { agent_can_read: canRead, agent_can_send: canSend });
    void act(
      'connect',
      async () => {
        const connected = await appServices().api.connectEmailAccount(connection);
        setForm((current) => ({ ...current, password: '' }));
        accountRead.show(connected);
        setCanRead(connected.agent_can_read);
        setCanSend(connected.agent_can_send);
        setNotice(`Conta ${connected.email} conectada.`);
      },
      'Não foi possível conectar a conta.',
    );
  };

  const savePermissions = () =>
    act(
      'permissions',
      async () => {
        const saved = await operations(kind).permissions({ agent_can_read: canRead, agent_can_send: canSend });
        accountRead.show(saved);
        setNotice('Permissões do agente atualizadas.');
      },
      'Não foi possível salvar as permissões.',
    );

  const disconnect = () =>
    act(
      'disconnect',
      async () => {
        await operations(kind).disconnect();
        setConfirming(false);
        await accountRead.reload();
        setNotice(texts.disconnected);
      },
      texts.disconnectFailure,
    );

  const oauth = (provider: 'google' | 'microsoft') =>
    act(
      'oauth',
      async () => {
        await openGivenAddress(await operations(kind).authorizeUrl(provider));
      },
      'Não foi possível iniciar a conexão.',
    );

  const connected = account?.connected === true;
  const providers = offeredProviders(account?.oauth);
  const busy = running !== null;
  const permissionsChanged =
    connected && (canRead !== account.agent_can_read || canSend !== account.agent_can_send);

  const switches = (group: string) => (
    <fieldset className="qm-settings-group">
      <legend>{group}</legend>
      <Switch label={texts.readLabel} checked={canRead} onChange={setCanRead} />
      <Switch label={texts.sendLabel} checked={canSend} onChange={setCanSend} />
    </fieldset>
  );

  const setField = (key: keyof EmailForm) => (event: { target: { value: string } }) =>
    setForm((current) => ({ ...current, [key]: event.target.value }));
  const plain = { autoComplete: 'off', spellCheck: false, autoCapitalize: 'off' } as const;

  return (
    <SettingsCard
      title={texts.title}
      badge={<Badge tone={connected ? 'success' : 'neutral'}>{connected ? 'Conectada' : 'Não conectada'}</Badge>}
    >
      <p className="qm-muted">{texts.description}</p>
      {connected ? (
        <div className="qm-stack">
          <div>
            <p className="qm-settings-strong">{account.email}</p>
            <p className="qm-muted">
              {providerLabel(account.provider)}
              {connectedAtSuffix(account.connected_at)}
            </p>
          </div>
          {switches(texts.connectedGroup)}
          <div className="qm-row">
            <Button variant="primary" disabled={busy || !permissionsChanged} onClick={() => void savePermissions()}>
              {running === 'permissions' ? 'Salvando…' : 'Salvar permissões'}
            </Button>
            {confirming ? (
              <>
                <Button variant="dark" disabled={busy} onClick={() => void disconnect()}>
                  {running === 'disconnect' ? 'Desconectando…' : 'Confirmar desconexão'}
                </Button>
                <Button variant="ghost" disabled={busy} onClick={() => setConfirming(false)}>
                  Cancelar
                </Button>
              </>
            ) : (
              <Button disabled={busy} onClick={() => setConfirming(true)}>
                Desconectar
              </Button>
            )}
          </div>
          {kind === 'calendar' && providers.length > 0 && (
            <ProviderButtons
              lead="Reconectar por outra conta:"
              providers={providers}
              disabled={busy}
              onChoose={(provider) => void oauth(provider)}
            />
          )}
        </div>
      ) : kind === 'email' ? (
        <div className="qm-stack">
          <form className="qm-settings-grid" onSubmit={connect} noValidate>
            <Field label="Endereço da conta" wide>
              <input value={form.email} placeholder="contato@escritorio.adv.br" onChange={setField('email')} {...plain} />
            </Field>
            <Field label="Servidor IMAP">
              <input value={form.imapHost} placeholder="imap.escritorio.adv.br" onChange={setField('imapHost')} {...plain} />
            </Field>
            <Field label="Porta IMAP">
              <input value={form.imapPort} inputMode="numeric" onChange={setField('imapPort')} {...plain} />
            </Field>
            <Field label="Servidor SMTP">
              <input value={form.smtpHost} placeholder="smtp.escritorio.adv.br" onChange={setField('smtpHost')} {...plain} />
            </Field>
            <Field label="Porta SMTP">
              <input value={form.smtpPort} inputMode="numeric" onChange={setField('smtpPort')} {...plain} />
            </Field>
            <Field label="Senha da conta" wide>
              <input type="password" value={form.password} onChange={setField('password')} autoComplete="new-password" spellCheck={false} />
            </Field>
            <div className="is-wide">{switches(texts.formGroup)}</div>
            <p className="qm-muted is-wide">A senha viaja apenas no envio — fica cifrada no servidor, nunca exibida.</p>
            <div className="qm-row is-wide">
              <Button type="submit" variant="primary" disabled={busy}>
                {running === 'connect' ? 'Conectando…' : 'Conectar conta'}
              </Button>
            </div>
          </form>
          {providers.length > 0 && (
            <ProviderButtons
              lead="Ou conecte por OAuth:"
              providers={providers}
              disabled={busy}
              onChoose={(provider) => void oauth(provider)}
            />
          )}
        </div>
      ) : (
        <div className="qm-stack">
          <ProviderButtons
            providers={providers}
            variant="primary"
            label={(name) => `Conectar com ${name}`}
            disabled={busy}
            onChoose={(provider) => void oauth(provider)}
          />
          {account !== null && providers.length === 0 && (
            <p className="qm-muted">Este ambiente não tem OAuth de calendário configurado.</p>
          )}
          <p className="qm-muted">
            A primeira conexão nasce apenas com leitura; criar eventos é uma permissão que você concede depois, e todo
            evento passa pela sua confirmação no chat.
          </p>
        </div>
      )}
      <Alert text={accountRead.error} />
      <Alert text={actions.error} />
      <Notice text={notice} />
    </SettingsCard>
  );
}
