// The deadlines screen: the analysis of deadlines and their editor.
import { ScreenSlot } from '../../ui/screen-page';

export function DeadlinesScreen() {
  return <ScreenSlot view="deadlines" />;
}
