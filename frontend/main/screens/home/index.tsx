// The home view: where a conversation with Quilla begins, one large composer over a faint ambient background.
import { Composer, SubmitErrorNote } from '../../composer/composer';
import { pageStores, useWorkspaceStore } from '../../stores/page-stores';
import './home.css';

export function HomeScreen() {
  const composerKey = useWorkspaceStore((s) => s.composerKey);
  return (
    <section className="qm-home" data-view="home">
      <div className="qm-home-column">
        <SubmitErrorNote />
        <Composer
          variant="primary"
          focusKey={composerKey}
          onSubmit={(text) => void pageStores().workspace.getState().submitPrompt(text)}
        />
      </div>
    </section>
  );
}
