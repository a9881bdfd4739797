// The cases screen: the office's cases with their next deadline, import by OAB, add by CNJ, filters and detail.
import { ScreenSlot } from '../../ui/screen-page';

export function CasesScreen() {
  return <ScreenSlot view="cases" />;
}
