// The agenda screen: the connected calendar's month grid and day list.
import { ScreenSlot } from '../../ui/screen-page';

export function AgendaScreen() {
  return <ScreenSlot view="agenda" />;
}
