// What the window shows before the shell: the restoring screen, the no-session card and the first-run wizard.
import { Lock } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { replacePage } from '../../shared/session';
import { createFirstRunWizard, WIZARD_TEXTS } from '../stores/first-run-wizard';
import type { ProfileStore } from '../stores/profile-store';
import { Button } from '../ui/primitives';

export function RestoringScreen() {
  return (
    <div className="qm-gate" role="status">
      <span className="qm-pulse" aria-hidden="true" />
      <p>Restaurando a sessão…</p>
    </div>
  );
}

export const NO_SESSION_TEXTS = {
  expiredHeading: 'Sessão expirada',
  noneHeading: 'Sem sessão ativa',
  expired: 'A sua sessão expirou ou ficou inválida. Entre novamente para continuar usando o Quillmora.',
  none: 'Nenhuma sessão ativa foi encontrada. O Quillmora abre somente com uma sessão autenticada.',
  button: 'Entrar novamente',
  developer:
    'Desenvolvimento: entre pela página de acesso do servidor de desenvolvimento local (login.html) ou ative a entrada de desenvolvimento na construção das páginas.',
} as const;

export function NoSessionCard({ expired, inDesktopHost }: { expired: boolean; inDesktopHost: boolean }) {
  return (
    <div className="qm-gate">
      <section className="qm-gate-card" aria-labelledby="no-session-heading">
        <div className="qm-gate-icon" aria-hidden="true">
          <Lock size={20} />
        </div>
        <h1 id="no-session-heading">{expired ? NO_SESSION_TEXTS.expiredHeading : NO_SESSION_TEXTS.noneHeading}</h1>
        <p>{expired ? NO_SESSION_TEXTS.expired : NO_SESSION_TEXTS.none}</p>
        {inDesktopHost ? (
          <Button variant="primary" onClick={() => replacePage('./login.html')}>
            {NO_SESSION_TEXTS.button}
          </Button>
        ) : (
          <p className="qm-gate-note">{NO_SESSION_TEXTS.developer}</p>
        )}
      </section>
    </div>
  );
}

export function FirstRunWizardCard({ profile }: { profile: ProfileStore }) {
  const [wizard] = useState(() =>
    createFirstRunWizard(() => profile.getState(), profile.getState().profile?.fullName ?? ''),
  );
  const name = useStore(wizard, (s) => s.name);
  const error = useStore(wizard, (s) => s.error);
  const busy = useStore(wizard, (s) => s.busy);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);

  return (
    <div className="qm-gate">
      <form
        className="qm-gate-card is-wizard"
        aria-labelledby="wizard-heading"
        onSubmit={(event) => {
          event.preventDefault();
          void wizard.getState().submit();
        }}
      >
        <p className="qm-eyebrow">{WIZARD_TEXTS.eyebrow}</p>
        <h1 id="wizard-heading">{WIZARD_TEXTS.heading}</h1>
        <p>{WIZARD_TEXTS.intro}</p>
        <label className="qm-field">
          <span>{WIZARD_TEXTS.field}</span>
          <input
            ref={field}
            name="name"
            autoComplete="name"
            placeholder={WIZARD_TEXTS.placeholder}
            value={name}
            onChange={(event) => wizard.getState().setName(event.target.value)}
          />
        </label>
        <p className="qm-gate-note">{WIZARD_TEXTS.note}</p>
        {busy && <p role="status">{WIZARD_TEXTS.busy}</p>}
        {error && (
          <p className="qm-error-line" role="alert">
            {error}
          </p>
        )}
        <div className="qm-row qm-wizard-actions">
          <Button variant="ghost" disabled={busy} onClick={() => void wizard.getState().exit()}>
            {WIZARD_TEXTS.exit}
          </Button>
          <Button variant="primary" type="submit" disabled={busy}>
            {busy ? WIZARD_TEXTS.continueBusy : WIZARD_TEXTS.continue}
          </Button>
        </div>
      </form>
    </div>
  );
}
