// The clients screen: the parties of the imported cases.
import { ScreenSlot } from '../../ui/screen-page';

export function ClientsScreen() {
  return <ScreenSlot view="clients" />;
}
