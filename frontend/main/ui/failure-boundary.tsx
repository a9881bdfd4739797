// Error boundaries: a fault while drawing one part of the page shows as a failure of that part alone. A message or
// a card that cannot be drawn says so in its place and the rest of the screen goes on; above the whole window one
// more boundary makes sure a fault never leaves it dark without a word.
import { Component, type ReactNode } from 'react';
import { Button } from './primitives';

export const FAILURE_TEXTS = {
  message: 'Não foi possível mostrar esta mensagem.',
  card: 'Não foi possível mostrar este cartão.',
  windowHeading: 'Algo deu errado nesta janela.',
  window: 'Uma parte do Quillmora não pôde ser mostrada. Recarregue a janela para continuar.',
  reload: 'Recarregar a janela',
} as const;

interface BoundaryProps {
  children: ReactNode;
  /** Named on the console with the fault. */
  what: string;
  fallback: ReactNode;
}

export class FailureBoundary extends Component<BoundaryProps, { failed: boolean }> {
  override state = { failed: false };

  static getDerivedStateFromError(): { failed: boolean } {
    return { failed: true };
  }

  override componentDidCatch(error: unknown): void {
    console.error(`${this.props.what} failed`, error);
  }

  override render(): ReactNode {
    return this.state.failed ? this.props.fallback : this.props.children;
  }
}

/** What stands in the place of a message or card that cannot be shown. */
export function ItemFailureLine({ kind }: { kind: 'message' | 'card' }) {
  return (
    <p className="qm-error-line" role="alert" data-failed={kind}>
      {FAILURE_TEXTS[kind]}
    </p>
  );
}

/** One message or card of a screen: a fault in it is shown in its place. */
export function ItemFailure({ kind, children }: { kind: 'message' | 'card'; children: ReactNode }) {
  return (
    <FailureBoundary what={`a ${kind}`} fallback={<ItemFailureLine kind={kind} />}>
      {children}
    </FailureBoundary>
  );
}

/** The whole window: what is left when anything outside a screen's own boundary fails. */
export function WindowFailure({ children, reload }: { children: ReactNode; reload: () => void }) {
  return (
    <FailureBoundary
      what="the window"
      fallback={
        <div className="qm-gate">
          <section className="qm-gate-card" role="alert" aria-labelledby="window-failure-heading">
            <h1 id="window-failure-heading">{FAILURE_TEXTS.windowHeading}</h1>
            <p>{FAILURE_TEXTS.window}</p>
            <Button variant="primary" onClick={reload}>
              {FAILURE_TEXTS.reload}
            </Button>
          </section>
        </div>
      }
    >
      {children}
    </FailureBoundary>
  );
}
