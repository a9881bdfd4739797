// The knowledge screen: ask the graph, review findings, provenance and publishing.
import { ScreenSlot } from '../../ui/screen-page';

export function KnowledgeScreen() {
  return <ScreenSlot view="knowledge" />;
}
