// The office memory screen: office documents and saved memories.
import { ScreenSlot } from '../../ui/screen-page';

export function MemoryScreen() {
  return <ScreenSlot view="memory" />;
}
