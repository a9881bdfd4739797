// The processes screen: a CNJ lookup that does not import the process.
import { ScreenSlot } from '../../ui/screen-page';

export function ProcessesScreen() {
  return <ScreenSlot view="processes" />;
}
