// A list that could not be read: the reason and a way to read it again.
import { Button } from './primitives';

export function RetryLine({ text, onRetry }: { text: string; onRetry: () => void }) {
  return (
    <div className="qm-row" role="alert">
      <span className="qm-error-line">{text}</span>
      <Button size="small" onClick={onRetry}>
        Tentar de novo
      </Button>
    </div>
  );
}
