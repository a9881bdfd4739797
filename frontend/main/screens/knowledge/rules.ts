// The knowledge screen's texts: failures, verification labels and the finding lines.
import { ApiError } from '../../../shared/service-request';
import type { Finding } from '../../../shared/service-surface';
import { ownEntry } from '../../labels';

/** Every failure of a knowledge operation, the 401 included: this screen shows it rather than ending the session. */
export function knowledgeErrorText(error: unknown): string {
  if (error instanceof ApiError) return error.status === 404 ? 'este item não está mais na sua fila' : error.message;
  return 'não foi possível falar com o serviço';
}

export const VERIFICATION_LABELS: Readonly<Record<string, string>> = {
  unverified: 'não verificado',
  source_derived: 'derivado da fonte',
  inference: 'inferência',
  hypothesis: 'hipótese',
  contradictory: 'contraditório',
  outdated: 'desatualizado',
  verified: 'verificado',
};

export const verificationLabel = (value: string): string => ownEntry(VERIFICATION_LABELS, value) ?? value;

export const confidenceText = (confidence: number | null): string =>
  confidence === null || confidence === undefined ? 'sem confiança declarada' : `confiança ${Math.round(confidence * 100)}%`;

export const findingLine = (finding: Finding): string =>
  [verificationLabel(finding.verificationStatus), confidenceText(finding.confidence), `ontologia ${finding.ontologyVersion}`].join(' · ');

export const libraryLine = (finding: Finding): string =>
  `${finding.status === 'published' ? 'publicado' : 'aprovado, aguardando publicação'} · ${verificationLabel(finding.verificationStatus)}`;

export type Scope = 'office' | 'case' | 'public';

export const SCOPES: { key: Scope; label: string }[] = [
  { key: 'office', label: 'Conhecimento do escritório' },
  { key: 'case', label: 'Deste caso' },
  { key: 'public', label: 'Direito público' },
];

export const REVIEW_STATUSES = ['pending_validation', 'validated'] as const;
export const LIBRARY_STATUSES = ['approved', 'published'] as const;
export const QUESTION_TOO_SHORT = 'escreva a pergunta com pelo menos três caracteres';
export const REASON_REQUIRED = 'a recusa exige o motivo';
