// The conversations view: every conversation with the assistant.
import { ScreenSlot } from '../../ui/screen-page';

export function ConversationsScreen() {
  return <ScreenSlot view="conversations" />;
}
