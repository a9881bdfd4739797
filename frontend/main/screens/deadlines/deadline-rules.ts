// How the deadlines screen files and words a deadline: its urgency group, its tag, and the editor's day count.
import type { Deadline } from '../../../shared/service-surface';
import { formatDaysRemaining } from '../../format';

export const URGENCY_THRESHOLD_DAYS = 7;
export const MAX_DEADLINE_DAYS = 3650;

export type GroupKey = 'urgent' | 'later' | 'undeclared';

export const GROUPS: readonly { key: GroupKey; title: string; hint: string }[] = [
  { key: 'urgent', title: 'Urgentes', hint: 'vencem em até 7 dias ou já venceram' },
  { key: 'later', title: 'Não urgentes', hint: 'ainda têm folga depois disso' },
  { key: 'undeclared', title: 'Sem prazo declarado', hint: 'a movimentação menciona prazo sem número' },
];

export function groupOf(deadline: Pick<Deadline, 'daysRemaining'>): GroupKey {
  const days = deadline.daysRemaining;
  if (days === null || days === undefined) return 'undeclared';
  return days <= URGENCY_THRESHOLD_DAYS ? 'urgent' : 'later';
}

/** The days left when the due date is known, else the day count ("sem número", "15 dias úteis", "1 dias"). */
export function tagOf(deadline: Pick<Deadline, 'daysRemaining' | 'dueDate' | 'days' | 'businessDays'>): string {
  if (deadline.daysRemaining !== null && deadline.daysRemaining !== undefined && deadline.dueDate) {
    return formatDaysRemaining(deadline.daysRemaining);
  }
  if (deadline.days === null || deadline.days === undefined) return 'sem número';
  return deadline.businessDays ? `${deadline.days} dias úteis` : `${deadline.days} dias`;
}

/**
 * The editor's day count: null (discard) for a blank field, else the number typed. A field the browser could not
 * read as a number (a lone "-" or "e") is not blank: it is refused instead of discarding the deadline.
 */
export function editorValue(text: string, unreadable: boolean): { valid: boolean; days: number | null } {
  if (unreadable) return { valid: false, days: null };
  if (text.trim() === '') return { valid: true, days: null };
  const days = Number(text);
  return { valid: Number.isInteger(days) && days >= 1 && days <= MAX_DEADLINE_DAYS, days };
}
