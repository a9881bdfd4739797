// "Contas Conectadas": the user's own e-mail and calendar accounts, each connected under a custody consent, beside
// the accounts the office keeps.
import { useState } from 'react';
import type { OfficeAccount, PersonalAccount } from '../../../shared/service-surface';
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
import { Alert, Notice, ProviderButtons, SettingsCard, Switch, useCardActions } from '../../ui/card';
import { Button } from '../../ui/primitives';

interface View {
  office: OfficeAccount;
  personal: PersonalAccount | null;
}

const GROUPS: Record<
  AccountKind,
  { title: string; consent: string; things: string; oauthMissing: string; office: string; manage: string; retained: string; done: string }
> = {
  email: {
    title: 'E-mail pessoal',
    consent: 'Aceito a custódia dos e-mails da conta pessoal',
    things: 'e-mails',
    oauthMissing: 'Este ambiente não tem OAuth de e-mail configurado.',
    office: 'Conta do escritório — e-mail:',
    manage: '(gerencie no card de e-mail abaixo)',
    retained:
      'As cópias já custodiadas de e-mails de terceiros ficam retidas no servidor até a decisão de expurgo da governança (LGPD).',
    done: 'Sua conta pessoal de e-mail foi desconectada.',
  },
  calendar: {
    title: 'Agenda pessoal',
    consent: 'Aceito a custódia dos eventos da agenda pessoal',
    things: 'eventos',
    oauthMissing: 'Este ambiente não tem OAuth de agenda configurado.',
    office: 'Conta do escritório — agenda:',
    manage: '(gerencie no card de agenda abaixo)',
    retained: 'As cópias já custodiadas dos eventos ficam retidas no servidor até a decisão de expurgo da governança (LGPD).',
    done: 'Sua agenda pessoal foi desconectada.',
  },
};

const yesNo = (value: boolean) => (value ? 'sim' : 'não');

export function ConnectedAccountsCard() {
  const actions = useCardActions<AccountKind>();
  const { running, setNotice } = actions;
  const [consent, setConsent] = useState<Record<AccountKind, boolean>>({ email: false, calendar: false });
  const [confirming, setConfirming] = useState<AccountKind | null>(null);

  // "Recarregar" and a disconnection each read the accounts again, also while another read is on its way: only the
  // newest read is shown.
  const accounts = useServiceRead(
    async (): Promise<Record<AccountKind, View>> => {
      const { api } = appServices();
      const [email, calendar] = await Promise.all([api.getEmailAccountView(), api.getCalendarAccountView()]);
      return {
        email: { office: email.email, personal: email.personal },
        calendar: { office: calendar.calendar, personal: calendar.personal },
      };
    },
    {
      onUnauthenticated: endsPageSessionOn401,
      log: 'connected accounts load failed',
      failureText: 'Não foi possível carregar as contas conectadas.',
    },
  );
  const views = accounts.data;
  const load = accounts.reload;

  const act = (kind: AccountKind, work: () => Promise<void>, otherwise: string) =>
    actions.run(kind, work, (failure) => (endsPageSessionOn401(failure) ? null : accountErrorText(kind, failure, otherwise)));

  const connect = (kind: AccountKind, provider: 'google' | 'microsoft') => {
    if (!consent[kind]) return;
    const { api } = appServices();
    void act(
      kind,
      async () => {
        const url =
          kind === 'email'
            ? await api.getPersonalEmailOAuthAuthorizeUrl(provider)
            : await api.getPersonalCalendarOAuthAuthorizeUrl(provider);
        await openGivenAddress(url);
        setNotice('Complete a autorização na janela do navegador — a conta aparece aqui quando o Quilla confirmar.');
      },
      'Não foi possível iniciar a conexão.',
    );
  };

  const disconnect = (kind: AccountKind) => {
    const { api } = appServices();
    void act(
      kind,
      async () => {
        if (kind === 'email') await api.disconnectPersonalEmailAccount();
        else await api.disconnectPersonalCalendarAccount();
        setConfirming(null);
        setConsent((current) => ({ ...current, [kind]: false }));
        await load();
        setNotice(GROUPS[kind].done);
      },
      'Não foi possível desconectar a conta.',
    );
  };

  const group = (kind: AccountKind) => {
    const texts = GROUPS[kind];
    const view = views?.[kind];
    const personal = view?.personal ?? null;
    const providers = offeredProviders(view?.office.oauth);
    return (
      <fieldset key={kind} className="qm-settings-group">
        <legend>{texts.title}</legend>
        {personal ? (
          <div className="qm-stack">
            <div>
              <p className="qm-settings-strong">{personal.email}</p>
              <p className="qm-muted">
                {providerLabel(personal.provider)} · leitura pelo agente: {yesNo(personal.agent_can_read)} · escrita:{' '}
                {yesNo(personal.agent_can_send)}
                {connectedAtSuffix(personal.connected_at)}
              </p>
            </div>
            <div className="qm-row">
              {confirming === kind ? (
                <>
                  <Button variant="dark" disabled={running !== null} onClick={() => disconnect(kind)}>
                    Confirmar desconexão
                  </Button>
                  <Button variant="ghost" disabled={running !== null} onClick={() => setConfirming(null)}>
                    Cancelar
                  </Button>
                </>
              ) : (
                <Button disabled={running !== null} onClick={() => setConfirming(kind)}>
                  Desconectar
                </Button>
              )}
            </div>
            {confirming === kind && (
              <p className="qm-settings-warning">
                Ao desconectar, o Quilla para de ler esta conta. {texts.retained}
              </p>
            )}
          </div>
        ) : (
          <div className="qm-stack">
            <Switch
              label={texts.consent}
              checked={consent[kind]}
              onChange={(checked) => setConsent((current) => ({ ...current, [kind]: checked }))}
            />
            <p className="qm-muted">
              O Quilla passará a custodiar cópias dos {texts.things} que chegarem nessa conta, incluindo conteúdo de
              terceiros. Ao conectar, você aceita essa custódia — o aceite fica registrado na auditoria.
            </p>
            <ProviderButtons
              providers={providers}
              label={(name) => `Conectar ${name}`}
              disabled={!consent[kind] || running !== null}
              onChoose={(provider) => connect(kind, provider)}
            >
              {!consent[kind] && <span className="qm-muted">Marque o aceite para conectar.</span>}
            </ProviderButtons>
            {views !== null && providers.length === 0 && <p className="qm-muted">{texts.oauthMissing}</p>}
          </div>
        )}
        <p className="qm-muted">
          {texts.office}{' '}
          {view?.office.connected ? `${view.office.email} ${texts.manage}` : `não conectada ${texts.manage}`}
        </p>
      </fieldset>
    );
  };

  return (
    <SettingsCard
      title="Contas Conectadas"
      badge={
        <Button size="small" variant="ghost" onClick={() => void load()}>
          Recarregar
        </Button>
      }
    >
      <p className="qm-muted">
        Suas contas pessoais, conectadas por você sob sua autorização — cada uma só é sua — e, ao lado, a conta que o
        escritório mantém. A conexão de uma conta pessoal exige o aceite de custódia: o Quilla passará a guardar cópias
        do que chegar nela.
      </p>
      {group('email')}
      {group('calendar')}
      <Alert text={accounts.error} />
      <Alert text={actions.error} />
      <Notice text={actions.notice} />
    </SettingsCard>
  );
}
