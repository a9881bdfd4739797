// How the desktop-session cards name lifecycles, tools, controls, outcomes and steps, and the small rules of their
// fields: the duration choices, the scope a request is approved with, the task label, the time of a deadline.
import type { DesktopStep } from '../../shared/service-surface';
import { ownEntry } from '../labels';

export const lifecycleLabels: Readonly<Record<string, string>> = {
  active: 'Sessão ativa',
  paused: 'Pausada pelo advogado',
  taken_over: 'Controle assumido',
  closed: 'Sessão encerrada',
};

export const lifecycleLabel = (lifecycle: string): string =>
  ownEntry(lifecycleLabels, lifecycle) ?? (lifecycleLabels.active as string);

export const desktopToolLabels: Readonly<Record<string, string>> = {
  'window.list': 'Listou as janelas',
  computer__window_list: 'Listou as janelas',
  'screen.capture': 'Leu a janela',
  computer__screen_capture: 'Leu a janela',
  find_element: 'Localizou elementos',
  computer__find_element: 'Localizou elementos',
  'mouse.move': 'Moveu o mouse',
  computer__mouse_move: 'Moveu o mouse',
  'mouse.click': 'Clicou',
  computer__mouse_click: 'Clicou',
  'mouse.scroll': 'Rolou a tela',
  computer__mouse_scroll: 'Rolou a tela',
  'keyboard.type': 'Digitou texto',
  computer__keyboard_type: 'Digitou texto',
  'keyboard.key': 'Acionou uma tecla',
  computer__keyboard_key: 'Acionou uma tecla',
  'window.focus': 'Focalizou a janela',
  computer__window_focus: 'Focalizou a janela',
  'application.open': 'Abriu um aplicativo',
  computer__application_open: 'Abriu um aplicativo',
  computer__session_start: 'Pediu autorização',
  session_snapshot: 'Viu as janelas do computador',
  'session.decision': 'Decidiu sobre a sessão',
  'session.control': 'Usou um controle da sessão',
};

export const toolLabelOf = (tool: string): string => ownEntry(desktopToolLabels, tool) ?? tool;

export const controlActionLabels: Readonly<Record<string, string>> = {
  pause: 'Pausou',
  resume: 'Retomou',
  takeover: 'Assumiu o controle',
  stop: 'Parou tudo',
};

export const actionOutcomeLabels: Readonly<Record<string, string>> = {
  ok: 'concluída',
  error: 'recusada pelo computador',
  refused: 'bloqueada pelo seu controle',
};

export const stepStateLabels: Readonly<Record<string, string>> = {
  started: 'em curso',
  ok: 'concluída',
  error: 'falhou',
  parked: 'aguardando decisão',
};

export const decisionLabels: Readonly<Record<string, string>> = {
  approved: 'aprovada',
  denied: 'recusada',
  expired: 'expirou sem resposta',
  cancelled: 'cancelada',
};

export const toolClassLabels: Readonly<Record<string, string>> = {
  read: 'leitura',
  write_internal: 'ação',
  external_effect: 'ação',
};

export const outcomeLabel = (state: string): string => ownEntry(actionOutcomeLabels, state) ?? state;
export const stepStateLabel = (state: string): string => ownEntry(stepStateLabels, state) ?? state;
export const decisionLabel = (decision: string): string => ownEntry(decisionLabels, decision) ?? decision;
export const toolClassLabel = (toolClass: string | null | undefined): string =>
  ownEntry(toolClassLabels, toolClass) ?? 'leitura';

/** What one recorded step did, in words. */
export function stepLabel(step: Pick<DesktopStep, 'tool' | 'state' | 'parameters'>): string {
  const parameters = step.parameters ?? {};
  if (step.tool === 'session.decision' && typeof parameters.approved === 'boolean') {
    const tried = step.state === 'error';
    if (parameters.approved) return tried ? 'Tentou aprovar a sessão' : 'Aprovou a sessão';
    return tried ? 'Tentou recusar a sessão' : 'Recusou a sessão';
  }
  if (step.tool === 'session.control' && typeof parameters.action === 'string') {
    return ownEntry(controlActionLabels, parameters.action) ?? toolLabelOf(step.tool);
  }
  return toolLabelOf(step.tool);
}

/** "class · state [· decision]" of a history or report row. */
export function stepDetail(step: Pick<DesktopStep, 'tool_class' | 'state' | 'decision'>): string {
  const parts = [toolClassLabel(step.tool_class), stepStateLabel(step.state)];
  if (step.decision) parts.push(decisionLabel(step.decision));
  return parts.join(' · ');
}

export const sessionDurationChoices = [60_000, 300_000, 900_000, 1_800_000, 3_600_000] as const;

export function durationLabel(ms: number): string {
  const minutes = Math.round(ms / 60_000);
  return `${minutes} ${minutes === 1 ? 'minuto' : 'minutos'}`;
}

/** The choice nearest to the service's default; the first of two equally near. */
export function nearestDuration(defaultMs: number): number {
  let best: number = sessionDurationChoices[0];
  for (const choice of sessionDurationChoices) if (Math.abs(choice - defaultMs) < Math.abs(best - defaultMs)) best = choice;
  return best;
}

/** A positive whole number written in a field ("2.5", "0", "-1", "1e2" are not), else null. */
export function positiveWhole(text: string): number | null {
  const trimmed = text.trim();
  if (!/^\d+$/.test(trimmed)) return null;
  const value = Number(trimmed);
  return value > 0 && Number.isSafeInteger(value) ? value : null;
}

/** Domains typed in a field: split at commas and line breaks, trimmed, empty pieces dropped. */
export function domainsOf(text: string): string[] {
  return text
    .split(/[,\r\n]+/)
    .map((piece) => piece.trim())
    .filter((piece) => piece !== '');
}

/** The last question of the conversation, trimmed; past 60 characters its first 60 and "…"; null without one. */
export function taskLabelOf(lastQuestion: string | null | undefined): string | null {
  const text = lastQuestion?.trim() ?? '';
  if (!text) return null;
  const characters = Array.from(text);
  return characters.length > 60 ? `${characters.slice(0, 60).join('')}…` : text;
}

/** Hours and minutes of a time, Brazilian style; "—" when absent or unreadable. */
export function clockTime(text: string | null | undefined): string {
  if (!text) return '—';
  const time = new Date(text);
  if (Number.isNaN(time.getTime())) return '—';
  return time.toLocaleTimeString('pt-BR', { hour: '2-digit', minute: '2-digit' });
}
