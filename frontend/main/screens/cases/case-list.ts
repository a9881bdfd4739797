// What the cases screen computes over the whole case list in the page: each case's next deadline and its bucket,
// the filters, the sort orders and the paging, and the texts of the service's refusals. Pure functions, so the
// screen recomputes them only when the list, the deadlines or a list setting changes.
import type { CaseRecord, Deadline } from '../../../shared/service-surface';

export type StatusFilter = 'all' | 'active' | 'archived';
export type DeadlineFilter = 'all' | 'overdue' | 'today' | 'next7' | 'none';
export type DeadlineBucket = Exclude<DeadlineFilter, 'all'> | 'later';
export type CaseSort = 'name-asc' | 'name-desc' | 'newest' | 'oldest' | 'deadline';

export const PAGE_SIZE = 20;
export const UNTITLED_CASE = 'Caso sem título';

export interface ListSettings {
  status: StatusFilter;
  deadline: DeadlineFilter;
  sort: CaseSort;
  search: string;
}

/** The deadline fields a case's next deadline is chosen by. */
export type DeadlineFacts = Pick<Deadline, 'id' | 'caseId' | 'state' | 'dueDate' | 'daysRemaining' | 'createdAt'>;

export const displayTitle = (record: Pick<CaseRecord, 'title'>): string => record.title ?? UNTITLED_CASE;

const byText = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

/**
 * Each case's next deadline: among deadlines not discarded and with a due date, the earliest by due date, then
 * detection time, then id (all in text order). An overdue deadline takes part, so a past date wins.
 */
export function nextDeadlines<D extends DeadlineFacts>(deadlines: readonly D[]): Map<string, D> {
  const next = new Map<string, D>();
  for (const deadline of deadlines) {
    if (deadline.state === 'descartado' || deadline.dueDate === null || deadline.dueDate === undefined) continue;
    const held = next.get(deadline.caseId);
    if (
      !held ||
      (byText(deadline.dueDate, held.dueDate as string) ||
        byText(deadline.createdAt, held.createdAt) ||
        byText(deadline.id, held.id)) < 0
    ) {
      next.set(deadline.caseId, deadline);
    }
  }
  return next;
}

export function bucketOf(deadline: DeadlineFacts | undefined): DeadlineBucket {
  const days = deadline?.daysRemaining;
  if (days === null || days === undefined) return 'none';
  if (days < 0) return 'overdue';
  if (days === 0) return 'today';
  return days <= 7 ? 'next7' : 'later';
}

/** Whether a list setting other than the sort narrows the list. */
export const filtersActive = (settings: ListSettings): boolean =>
  settings.status !== 'all' || settings.deadline !== 'all' || settings.search.trim() !== '';

// Lower-cased titles, made once per record the service sent rather than on every keystroke.
const lowerTitles = new WeakMap<CaseRecord, string>();

function lowerTitle(record: CaseRecord): string {
  let title = lowerTitles.get(record);
  if (title === undefined) {
    title = displayTitle(record).toLowerCase();
    lowerTitles.set(record, title);
  }
  return title;
}

function matchesSearch(record: CaseRecord, query: string): boolean {
  if (query === '') return true;
  if (lowerTitle(record).includes(query)) return true;
  // A number is searched only when the query holds a digit: "ana" must not match every CNJ through "".
  const digits = query.replace(/\D/g, '');
  return digits !== '' && record.cnj !== null && record.cnj.includes(digits);
}

const collator = new Intl.Collator('pt-BR');

/** Later entries first, then id ascending: the tie-break of every order but "oldest". */
const tieBreak = (a: CaseRecord, b: CaseRecord) => byText(b.createdAt, a.createdAt) || byText(a.id, b.id);

function comparatorOf(sort: CaseSort, next: ReadonlyMap<string, DeadlineFacts>) {
  switch (sort) {
    case 'name-asc':
      return (a: CaseRecord, b: CaseRecord) => collator.compare(displayTitle(a), displayTitle(b)) || tieBreak(a, b);
    case 'name-desc':
      return (a: CaseRecord, b: CaseRecord) => collator.compare(displayTitle(b), displayTitle(a)) || tieBreak(a, b);
    case 'oldest':
      return (a: CaseRecord, b: CaseRecord) => byText(a.createdAt, b.createdAt) || byText(a.id, b.id);
    case 'deadline':
      return (a: CaseRecord, b: CaseRecord) => {
        const dueA = next.get(a.id)?.dueDate ?? null;
        const dueB = next.get(b.id)?.dueDate ?? null;
        if (dueA !== dueB) {
          if (dueA === null) return 1;
          if (dueB === null) return -1;
          return byText(dueA, dueB);
        }
        return tieBreak(a, b);
      };
    default:
      return tieBreak;
  }
}

/** Every case in the chosen order. Filtering keeps the order, so a keystroke in the search never sorts again. */
export function sortedCases(cases: readonly CaseRecord[], next: ReadonlyMap<string, DeadlineFacts>, sort: CaseSort): CaseRecord[] {
  return [...cases].sort(comparatorOf(sort, next));
}

/** The cases (already in order) that pass the status, deadline and search settings. */
export function filteredCases(
  sorted: readonly CaseRecord[],
  next: ReadonlyMap<string, DeadlineFacts>,
  settings: Omit<ListSettings, 'sort'>,
): CaseRecord[] {
  const query = settings.search.trim().toLowerCase();
  return sorted.filter(
    (record) =>
      (settings.status === 'all' || (settings.status === 'active') === (record.archivedAt === null)) &&
      (settings.deadline === 'all' || bucketOf(next.get(record.id)) === settings.deadline) &&
      matchesSearch(record, query),
  );
}

export function pageCount(listed: number): number {
  return Math.max(1, Math.ceil(listed / PAGE_SIZE));
}

/** The page shown for a stored page number: cut to a whole number and held within 1 and the page count. */
export function shownPage(stored: number, pages: number): number {
  const whole = Math.trunc(Number.isFinite(stored) ? stored : 1);
  return Math.min(Math.max(whole, 1), pages);
}
