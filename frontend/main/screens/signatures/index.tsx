// The signatures screen: signature requests and their composer.
import { ScreenSlot } from '../../ui/screen-page';

export function SignaturesScreen() {
  return <ScreenSlot view="signatures" />;
}
