// The settings screen: connection, agent, profile, office, certificates, accounts, scheduled actions, diagnostics.
import { ScreenSlot } from '../../ui/screen-page';

export function SettingsScreen() {
  return <ScreenSlot view="settings" />;
}
