// The context panel beside the home composer and the conversation: the session's office, the last process looked
// up in Processos, and what is still to come. It reads the office profile each time it is shown.
import { AtSign, Globe } from 'lucide-react';
import type { ProcessRecord } from '../../shared/service-surface';
import { formatCnj, formatDate } from '../format';
import { officeProfileCache, useOfficeProfile } from '../office-profile-cache';
import { SectionLabel } from '../ui/primitives';

export const CONTEXT_TEXTS = {
  noProcess: 'Nenhum processo consultado ainda — consulte por número CNJ em Processos.',
  later: 'A orientação contextual (prazos, documentos, assinaturas) chega com o agente jurídico nos próximos marcos do piloto.',
} as const;

export interface ContextPanelProps {
  organizationName: string | null;
  organizationNotice: string | null;
  lastConsultedProcess: ProcessRecord | null;
}

export function ContextPanel({ organizationName, organizationNotice, lastConsultedProcess }: ContextPanelProps) {
  const officeProfile = useOfficeProfile(officeProfileCache());
  const social = officeProfile?.instagram || officeProfile?.linkedin || null;
  const process = lastConsultedProcess;
  return (
    <aside className="qm-context" aria-label="Contexto">
      <section className="qm-context-section">
        <SectionLabel>Contexto da sessão</SectionLabel>
        <p className="qm-context-org">{organizationName || 'Quillmora'}</p>
        {officeProfile?.website && (
          <p className="qm-context-line">
            <Globe size={14} aria-hidden="true" />
            <span>{officeProfile.website}</span>
          </p>
        )}
        {social && (
          <p className="qm-context-line">
            <AtSign size={14} aria-hidden="true" />
            <span>{social}</span>
          </p>
        )}
        {organizationNotice && <p className="qm-context-notice">{organizationNotice}</p>}
      </section>
      <section className="qm-context-section">
        <SectionLabel>Último processo consultado</SectionLabel>
        {process ? (
          <div className="qm-context-process">
            <p className="qm-mono">{formatCnj(process.cnj)}</p>
            <p>
              {process.court ?? '—'}
              {process.courtUnit ? ` — ${process.courtUnit}` : ''}
            </p>
            <p>Polo ativo: {process.activePoleTitle ?? '—'}</p>
            <p>Polo passivo: {process.passivePoleTitle ?? '—'}</p>
            <p className="qm-muted">
              Última movimentação: {formatDate(process.lastMovementDate)} · {process.parties?.length ?? 0} partes
            </p>
          </div>
        ) : (
          <p className="qm-muted">{CONTEXT_TEXTS.noProcess}</p>
        )}
      </section>
      <p className="qm-context-later">{CONTEXT_TEXTS.later}</p>
    </aside>
  );
}
