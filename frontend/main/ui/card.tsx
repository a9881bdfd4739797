// The pieces every settings card is made of: the rounded panel with its section label, the red alert box (with a retry
// where a read failed), the green status line, the switch, the labelled field, the OAuth provider buttons, the
// one-action-at-a-time rule and the form the service fills while the user types.
import { useCallback, useId, useRef, useState, type ReactNode } from 'react';
import { PROVIDER_NAMES } from '../office-accounts';
import { Button, SectionLabel } from './primitives';
import './card.css';

export function SettingsCard({
  title,
  badge,
  children,
  className,
}: {
  title: string;
  badge?: ReactNode;
  children: ReactNode;
  className?: string;
}) {
  const id = useId();
  return (
    <section className={`qm-card qm-settings-card ${className ?? ''}`.trim()} aria-labelledby={id}>
      <header className="qm-settings-card-head">
        <span id={id}>
          <SectionLabel>{title}</SectionLabel>
        </span>
        {badge}
      </header>
      {children}
    </section>
  );
}

/** A failure, in the red box; nothing when there is none. */
export function Alert({ text }: { text: string | null | undefined }) {
  if (!text) return null;
  return (
    <p className="qm-settings-alert" role="alert">
      {text}
    </p>
  );
}

/** A read that failed, in the red box, with the button that reads again. */
export function RetryAlert({ text, onRetry }: { text: string; onRetry: () => void }) {
  return (
    <div className="qm-row">
      <Alert text={text} />
      <Button size="small" onClick={onRetry}>
        Tentar de novo
      </Button>
    </div>
  );
}

/** A result, in green; nothing when there is none. */
export function Notice({ text }: { text: string | null | undefined }) {
  if (!text) return null;
  return (
    <p className="qm-settings-notice" role="status">
      {text}
    </p>
  );
}

export function Switch({
  label,
  checked,
  onChange,
  disabled,
}: {
  label: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
}) {
  return (
    <label className="qm-switch">
      <input
        type="checkbox"
        role="switch"
        checked={checked}
        disabled={disabled}
        onChange={(event) => onChange(event.target.checked)}
      />
      <span className="qm-switch-track" aria-hidden="true" />
      <span>{label}</span>
    </label>
  );
}

/** A labelled field: the label above its control. */
export function Field({ label, children, wide }: { label: string; children: ReactNode; wide?: boolean }) {
  return (
    <label className={wide ? 'qm-field is-wide' : 'qm-field'}>
      <span>{label}</span>
      {children}
    </label>
  );
}

/**
 * A card's actions: at most one runs at a time, each clears the card's messages when it starts, and a failure
 * becomes the card's error through `failureText` (null when the failure was taken care of, as a 401 that ended
 * the session).
 */
export function useCardActions<K extends string>() {
  const [running, setRunning] = useState<K | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const busy = useRef(false);

  const run = async (which: K, work: () => Promise<void>, failureText: (failure: unknown) => string | null) => {
    if (busy.current) return;
    busy.current = true;
    setError(null);
    setNotice(null);
    setRunning(which);
    try {
      await work();
    } catch (failure) {
      const text = failureText(failure);
      if (text !== null) {
        console.error(`${which} failed`, failure);
        setError(text);
      }
    } finally {
      busy.current = false;
      setRunning(null);
    }
  };

  const clearMessages = () => {
    setError(null);
    setNotice(null);
  };

  return { running, error, notice, setError, setNotice, clearMessages, run };
}

/** One button per offered OAuth provider, after an optional lead text. */
export function ProviderButtons({
  providers,
  lead,
  label = (name) => name,
  variant = 'secondary',
  disabled,
  onChoose,
  children,
}: {
  providers: readonly ('google' | 'microsoft')[];
  lead?: string;
  label?: (name: string) => string;
  variant?: 'primary' | 'secondary';
  disabled?: boolean;
  onChoose: (provider: 'google' | 'microsoft') => void;
  children?: ReactNode;
}) {
  return (
    <div className="qm-row qm-settings-wrap">
      {lead && <span className="qm-muted">{lead}</span>}
      {providers.map((provider) => (
        <Button
          key={provider}
          size={variant === 'primary' ? 'medium' : 'small'}
          variant={variant}
          disabled={disabled}
          onClick={() => onChoose(provider)}
        >
          {label(PROVIDER_NAMES[provider])}
        </Button>
      ))}
      {children}
    </div>
  );
}

/**
 * The text fields of a card that the service fills and the user edits. `begin` at the start of a read or a save gives
 * the function that fills the form from its answer: a field typed in since then keeps what the user typed, so an
 * answer arriving while the user writes never takes that back.
 */
export function useFilledForm<F extends { [K in keyof F]: string }>(initial: F) {
  const [values, setValues] = useState(initial);
  const edited = useRef(new Map<keyof F, number>());
  const clock = useRef(0);
  const edit = useCallback((key: keyof F, value: string) => {
    clock.current += 1;
    edited.current.set(key, clock.current);
    setValues((current) => ({ ...current, [key]: value }));
  }, []);
  const begin = useCallback(() => {
    const since = clock.current;
    return (answer: F) =>
      setValues((current) => {
        const next = { ...answer };
        for (const [key, at] of edited.current) if (at > since) next[key] = current[key];
        return next;
      });
  }, []);
  return { values, edit, begin };
}
