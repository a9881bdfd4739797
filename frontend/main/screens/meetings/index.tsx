// The meetings screen (Reuniões): recordings, transcripts and minutes.
import { ScreenSlot } from '../../ui/screen-page';

export function MeetingsScreen() {
  return <ScreenSlot view="reunioes" />;
}
