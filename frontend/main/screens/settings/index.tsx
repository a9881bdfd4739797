// The settings screen: one column of cards, each loading and failing on its own, and drawn apart: a card that
// cannot be drawn leaves the others in place.
import { ItemFailure } from '../../ui/failure-boundary';
import { ScreenPage } from '../../ui/screen-page';
import { AgentSettingsCard } from './agent-settings';
import { CertificatesCard } from './certificates';
import { ApiConnectionCard } from './api-connection';
import { ConnectedAccountsCard } from './connected-accounts';
import { DiagnosticsCard } from './diagnostics-card';
import { ScheduledActionsCard } from './jobs-card';
import { OfficeAccountCard } from './office-account-card';
import { OfficeDataCard } from './office-card';
import { ProfileCard } from './profile-card';
import './settings.css';

const CARDS = [
  <ApiConnectionCard />,
  <AgentSettingsCard />,
  <ProfileCard />,
  <OfficeDataCard />,
  <CertificatesCard />,
  <ConnectedAccountsCard />,
  <OfficeAccountCard kind="email" />,
  <OfficeAccountCard kind="calendar" />,
  <ScheduledActionsCard />,
  <DiagnosticsCard />,
];

export function SettingsScreen() {
  return (
    <ScreenPage view="settings" title="Configurações" subtitle="Conexão do app, agente jurídico e diagnóstico dos serviços">
      <div className="qm-settings-column">
        {CARDS.map((card, index) => (
          <ItemFailure key={index} kind="card">
            {card}
          </ItemFailure>
        ))}
      </div>
    </ScreenPage>
  );
}
