// The home view: where a conversation with Quilla begins, one large composer over a faint ambient background.
import { Info } from 'lucide-react';
import { Composer } from '../../composer/Composer';
import { pageStores, useWorkspaceStore } from '../../stores/page-stores';
import './home.css';

export function HomeScreen() {
  const submitError = useWorkspaceStore((s) => s.submitError);
  const composerKey = useWorkspaceStore((s) => s.composerKey);
  return (
    <section className="qm-home" data-view="home">
      <div className="qm-home-column">
        {submitError && (
          <p className="qm-home-note" role="alert">
            <Info size={15} aria-hidden="true" />
            <span>{submitError}</span>
          </p>
        )}
        <Composer
          variant="primary"
          focusKey={composerKey}
          onSubmit={(text) => void pageStores().workspace.getState().submitPrompt(text)}
        />
      </div>
    </section>
  );
}
