// The command palette's rules apart from its dialog: folding for accent-free matching, the fixed items, and the
// account search's hits grouped by type.
import type { SearchHit } from '../../shared/service-surface';
import type { ViewKey } from '../routes';

/** Lower case, canonical decomposition, combining marks U+0300–U+036F removed: "Memória" → "memoria". */
export function fold(text: string): string {
  return text.toLowerCase().normalize('NFD').replace(/[\u0300-\u036f]/g, '');
}

export type PaletteAction = { kind: 'view'; view: ViewKey } | { kind: 'new-conversation' } | { kind: 'overlay' };

export interface PaletteItem {
  id: string;
  group: string;
  label: string;
  detail?: string;
  hint?: string;
  action: PaletteAction;
}

const goTo = (view: ViewKey, label: string, hint?: string): PaletteItem => ({
  id: `go-${view}`,
  group: 'Ir para',
  label,
  ...(hint ? { hint } : {}),
  action: { kind: 'view', view },
});

export const FIXED_ITEMS: readonly PaletteItem[] = [
  goTo('home', 'Início', '⌘1'),
  goTo('cases', 'Meus casos'),
  goTo('processes', 'Processos'),
  goTo('documents', 'Documentos'),
  goTo('deadlines', 'Prazos'),
  goTo('agenda', 'Agenda'),
  {
    id: 'new-conversation',
    group: 'Ações',
    label: 'Nova conversa com o Quilla',
    hint: '⌘N',
    action: { kind: 'new-conversation' },
  },
  {
    id: 'overlay',
    group: 'Ações',
    label: 'Ativar assistente discreto (overlay)',
    hint: '⌥Espaço',
    action: { kind: 'overlay' },
  },
];

/** The fixed items whose folded label (and detail) contain the folded query; all of them for an empty query. */
export function matchingFixedItems(query: string): PaletteItem[] {
  const folded = fold(query);
  if (!folded) return [...FIXED_ITEMS];
  return FIXED_ITEMS.filter((item) => fold(item.detail ? `${item.label} ${item.detail}` : item.label).includes(folded));
}

const HIT_GROUPS: readonly { type: string; group: string; view: ViewKey }[] = [
  { type: 'case', group: 'Caso', view: 'cases' },
  { type: 'process', group: 'Processo', view: 'processes' },
  { type: 'party', group: 'Parte', view: 'clients' },
  { type: 'document', group: 'Documento', view: 'documents' },
  { type: 'memory', group: 'Memória', view: 'memory' },
];

/** The search's hits as palette items, grouped in the fixed type order; hits of other types are left out. */
export function hitItems(hits: readonly SearchHit[]): PaletteItem[] {
  return HIT_GROUPS.flatMap(({ type, group, view }) =>
    hits
      .map((hit, index) => ({ hit, index }))
      .filter(({ hit }) => hit.type === type)
      .map(({ hit, index }) => ({
        id: `hit-${index}`,
        group,
        label: hit.title || hit.type,
        ...(hit.snippet ? { detail: hit.snippet } : {}),
        action: { kind: 'view', view } as const,
      })),
  );
}

/** Searches start at this many trimmed characters, after this quiet time. */
export const SEARCH_MIN_LENGTH = 3;
export const SEARCH_DEBOUNCE_MS = 250;

export const PALETTE_TEXTS = {
  dialog: 'Busca global',
  placeholder: 'Buscar no escritório ou ir para…',
  inputLabel: 'Comando ou busca',
  searching: 'Buscando na sua conta…',
  failed: 'Não foi possível buscar na sua conta agora. Tente novamente.',
  nothing: (query: string) => `Nada encontrado para “${query}”.`,
  footer: 'Casos, processos, partes, documentos e memórias da sua conta',
} as const;
