// The assistant's request to write a file, create an event or send an e-mail, and once answered, what came of it.
import { CircleCheck, Info, LoaderCircle, Sparkles } from 'lucide-react';
import { shownText } from '../../format';
import type { PendingConfirmation } from '../../stores/workspace-store';
import { Button } from '../../ui/primitives';
import { ANSWERING_TEXT, CONFIRMATION_TEXTS, confirmationFields, confirmationKind, outcomeText } from './confirmation';

export function ConfirmationCard({
  confirmation,
  respond,
}: {
  confirmation: PendingConfirmation;
  respond: (approved: boolean) => void;
}) {
  const kind = confirmationKind(confirmation.tool);
  const texts = CONFIRMATION_TEXTS[kind];
  const pending = confirmation.status === 'pending';
  return (
    <article
      className="qm-answer"
      aria-label={texts.heading}
      data-confirmation={confirmation.answering ? 'answering' : confirmation.status}
    >
      <h3 className="qm-answer-heading">
        <Sparkles size={14} aria-hidden="true" /> Quilla
      </h3>
      <div className="qm-confirmation">
        <h4>{texts.heading}</h4>
        <dl>
          {confirmationFields(confirmation).map(([label, value]) => (
            <div key={label}>
              <dt>{label}</dt>
              <dd dir="auto">
                <IsolatedParts text={value} />
              </dd>
            </div>
          ))}
        </dl>
        {pending ? (
          <>
            {confirmation.failure && (
              <p className="qm-confirmation-failure qm-error-line" role="alert">
                <Info size={15} aria-hidden="true" />
                {confirmation.failure}
              </p>
            )}
            <div className="qm-row">
              <Button variant="primary" onClick={() => respond(true)}>
                {texts.approve}
              </Button>
              <Button aria-label={texts.refuseLabel} onClick={() => respond(false)}>
                Recusar
              </Button>
            </div>
            <p className="qm-confirmation-note">Nada parte sem a sua aprovação.</p>
          </>
        ) : confirmation.answering ? (
          <p className="qm-confirmation-outcome" role="status">
            <LoaderCircle size={15} className="qm-spin" aria-hidden="true" />
            {ANSWERING_TEXT}
          </p>
        ) : (
          <p className={`qm-confirmation-outcome is-${confirmation.status}`} role="status">
            {confirmation.status === 'approved' ? (
              <CircleCheck size={15} aria-hidden="true" />
            ) : (
              <Info size={15} aria-hidden="true" />
            )}
            {outcomeText(kind, confirmation.status)}
          </p>
        )}
      </div>
    </article>
  );
}

/**
 * A field's text with its isolated parts (see `isolated`) drawn as <bdi> elements, so a copy carries no marks; the
 * rest without its direction controls, so the subject or the message to approve reads in the order it is written.
 */
function IsolatedParts({ text }: { text: string }) {
  return text
    .split(/\u2068([^\u2069]*)\u2069/)
    .map((part, index) => (index % 2 === 1 ? <bdi key={index}>{part}</bdi> : shownText(part)));
}
