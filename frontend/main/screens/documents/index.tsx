// The documents screen: scopes, the searchable document list with uploads, and the viewer.
import { ScreenSlot } from '../../ui/screen-page';

export function DocumentsScreen() {
  return <ScreenSlot view="documents" />;
}
