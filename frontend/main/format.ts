// Formatting helpers every screen shares: CNJ process numbers (with their check digits), OAB registrations, dates,
// days remaining, process poles, initials, file names and texts as drawn, and isolated text. Pure functions; nothing
// here reads the page or a store.

/** The 20 digits of a CNJ number written with any punctuation, or null when there are not exactly 20. */
export function cnjDigits(text: string | null | undefined): string | null {
  const digits = (text ?? '').replace(/\D/g, '');
  return digits.length === 20 ? digits : null;
}

/**
 * The check digits of 20 CNJ digits (ISO 7064 mod 97-10): 98 − (N × 100 mod 97), N being the digits 1–7 followed by
 * 10–20. N has 18 digits, past the range a double holds exactly, hence BigInt.
 */
export function cnjCheck(digits: string): number {
  const n = BigInt(digits.slice(0, 7) + digits.slice(9, 20));
  return 98 - Number((n * 100n) % 97n);
}

/** Whether the text holds exactly 20 digits whose digits 8–9 are their check digits. */
export function isValidCnj(text: string | null | undefined): boolean {
  const digits = cnjDigits(text);
  return digits !== null && cnjCheck(digits) === Number(digits.slice(7, 9));
}

/** NNNNNNN-DD.AAAA.J.TR.OOOO for 20 digits; any other text unchanged, none as "—". */
export function formatCnj(text: string | null | undefined): string {
  const d = cnjDigits(text);
  if (!d) return text ?? '—';
  return `${d.slice(0, 7)}-${d.slice(7, 9)}.${d.slice(9, 13)}.${d.slice(13, 14)}.${d.slice(14, 16)}.${d.slice(16, 20)}`;
}

/** "123456/SP". */
export function formatOab(number: string, state: string): string {
  return `${number}/${state}`;
}

/** YYYY-MM-DD as DD/MM/YYYY; none as "—"; any other text unchanged. */
export function formatDate(text: string | null | undefined): string {
  if (text === null || text === undefined) return '—';
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  return match ? `${match[3]}/${match[2]}/${match[1]}` : text;
}

/**
 * The day of a date text the service sends (a date or a moment) as DD/MM/YYYY in local time; none as "—"; a text
 * that is not a date unchanged.
 */
export function formatDateText(text: string | null | undefined): string {
  if (text === null || text === undefined) return '—';
  if (/^\d{4}-\d{2}-\d{2}$/.test(text)) return formatDate(text);
  const at = new Date(text);
  if (Number.isNaN(at.getTime())) return text;
  return `${two(at.getDate())}/${two(at.getMonth() + 1)}/${at.getFullYear()}`;
}

/** "venceu há 3 dia(s)", "vence hoje", "faltam 5 dia(s)"; none gives "". */
export function formatDaysRemaining(days: number | null | undefined): string {
  if (days === null || days === undefined) return '';
  if (days < 0) return `venceu há ${Math.abs(days)} dia(s)`;
  if (days === 0) return 'vence hoje';
  return `faltam ${days} dia(s)`;
}

/** "ATIVO" → "polo ativo", "PASSIVO" → "polo passivo", anything else in lower case. */
export function formatPole(pole: string | null | undefined): string {
  if (pole === 'ATIVO') return 'polo ativo';
  if (pole === 'PASSIVO') return 'polo passivo';
  return (pole ?? '').toLowerCase();
}

/** "ATIVO" → "Polo ativo", "PASSIVO" → "Polo passivo", anything else unchanged: a pole as a badge or a role names it. */
export const poleText = (pole: string) => (pole === 'ATIVO' ? 'Polo ativo' : pole === 'PASSIVO' ? 'Polo passivo' : pole);

/** "TJSP — 1ª Vara Cível · SP"; "—" for an unknown court. */
export function courtLine(process: { court: string | null; courtUnit: string | null; state: string | null }): string {
  let line = process.court ?? '—';
  if (process.courtUnit) line += ` — ${process.courtUnit}`;
  if (process.state) line += ` · ${process.state}`;
  return line;
}

/** The first letter of each of the first two words, upper-cased ("Ana Maria Souza" → "AM"). */
export function initialsOf(name: string | null | undefined): string {
  return (name ?? '')
    .trim()
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, 2)
    .map((word) => Array.from(word)[0]?.toUpperCase() ?? '')
    .join('');
}

const two = (n: number) => String(n).padStart(2, '0');

/** dd/mm/yyyy hh:mm in local time; the raw text when it is not a valid date. */
export function formatDateTime(text: string): string {
  const at = new Date(text);
  if (Number.isNaN(at.getTime())) return text;
  return `${two(at.getDate())}/${two(at.getMonth() + 1)}/${at.getFullYear()} ${two(at.getHours())}:${two(at.getMinutes())}`;
}

/** Whole numbers grouped in the Brazilian way: 1234567 → "1.234.567". */
export function groupDigits(n: number): string {
  return Math.trunc(n)
    .toString()
    .replace(/\B(?=(\d{3})+(?!\d))/g, '.');
}

/**
 * The characters that set the direction of the text after them: embeddings and overrides (U+202A–U+202E), isolates
 * (U+2066–U+2069) and the marks (U+200E, U+200F, U+061C). An isolate keeps them from reaching the text around it, but
 * inside it they still turn its parts around: an override draws "contrato\u202Efdp.exe" as "contratoexe.pdf", and
 * marks around digits draw "1-2" as "2-1".
 */
const DIRECTION_CONTROLS = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;

const codePoint = (control: string) => `<U+${control.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0')}>`;

/**
 * A file name as drawn: each direction control shown as its code point ("contrato<U+202E>fdp.exe"), so the name
 * reads in the order it is written and the hidden character that would disguise its type is seen. Letters keep
 * their own direction, so a name written in a right-to-left script still reads as written.
 */
export function shownFileName(name: string): string {
  return name.replace(DIRECTION_CONTROLS, codePoint);
}

/**
 * A title, a name or another line of text given by the service or the user, as drawn: without its direction
 * controls, so it reads in the order it is written; in a title the codes would only be noise. Letters keep their own
 * direction, and the element drawing it (`dir="auto"`) or `isolated` sets the direction of the whole.
 */
export function shownText(text: string): string {
  return text.replace(DIRECTION_CONTROLS, '');
}

/**
 * Text given by the service or the user, isolated for plain-text places (tooltips, joined lists): its direction
 * controls left out (see `shownText`; a stray isolate end would also close the isolate early), and a right-to-left
 * word inside it stays inside it instead of turning the text around it. Elements use `dir="auto"`.
 */
export function isolated(text: string): string {
  return `\u2068${shownText(text)}\u2069`;
}
