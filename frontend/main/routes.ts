// The route model: where the main window is, the view table with every view key of the page, its label (sidebar and
// top bar) and its page header, and the sidebar's groups. Screens read their header from here through ScreenPage;
// the components behind the keys are registered in views.tsx.

/** Where the main window is: one of the views, or a conversation. */
export type Route = { kind: 'view'; view: string } | { kind: 'conversation'; threadId: string };

export type ViewKey =
  | 'home'
  | 'cases'
  | 'processes'
  | 'documents'
  | 'clients'
  | 'deadlines'
  | 'agenda'
  | 'memory'
  | 'knowledge'
  | 'signatures'
  | 'reunioes'
  | 'activity'
  | 'call'
  | 'conversations'
  | 'settings';

export interface ViewEntry {
  label: string;
  /** The page header the frame's ScreenPage shows; null for views without one or with their own. */
  header: { title: string; subtitle: string } | null;
}

const header = (title: string, subtitle: string) => ({ title, subtitle });

export const VIEW_TABLE: Readonly<Record<ViewKey, ViewEntry>> = {
  home: { label: 'Início', header: null },
  cases: {
    label: 'Meus casos',
    header: header('Meus casos', 'Casos do escritório, atualizados da fonte processual pela OAB do perfil'),
  },
  processes: {
    label: 'Processos',
    header: header('Processos', 'Consulta por número CNJ — provedor processual do escritório'),
  },
  documents: { label: 'Documentos', header: null },
  clients: { label: 'Clientes', header: header('Clientes', 'Pessoas físicas e jurídicas atendidas') },
  deadlines: { label: 'Prazos', header: header('Prazos', 'Prazos processuais do escritório') },
  agenda: { label: 'Agenda', header: header('Agenda', 'Eventos da agenda conectada do escritório') },
  memory: {
    label: 'Memória do escritório',
    header: header('Memória do escritório', 'Conhecimento institucional indexado'),
  },
  knowledge: {
    label: 'Conhecimento',
    header: header('Conhecimento', 'Grafo semântico do escritório: busca, revisão e publicação'),
  },
  signatures: { label: 'Assinaturas', header: header('Assinaturas', 'Pedidos, acompanhamento e trilha de auditoria') },
  reunioes: { label: 'Reuniões', header: header('Reuniões', 'Gravação, transcrição local e ata de reuniões') },
  activity: { label: 'Atividade', header: header('Atividade', 'Eventos do escritório') },
  call: { label: 'Call Intelligence', header: null },
  conversations: {
    label: 'Conversas com IA',
    header: header('Conversas com IA', 'Histórico de conversas com o Quilla'),
  },
  settings: { label: 'Configurações', header: null },
};

export const SIDEBAR_GROUPS: readonly { title: string; views: readonly ViewKey[] }[] = [
  {
    title: 'Espaços',
    views: [
      'home',
      'cases',
      'processes',
      'documents',
      'clients',
      'deadlines',
      'agenda',
      'memory',
      'knowledge',
      'signatures',
      'reunioes',
      'activity',
      'settings',
    ],
  },
  { title: 'Inteligência', views: ['call', 'conversations'] },
];

export const isViewKey = (key: string): key is ViewKey => Object.hasOwn(VIEW_TABLE, key);

export const viewRoute = (view: ViewKey): Route => ({ kind: 'view', view });

/** The top bar's place: the view's label, "Conversa" on a conversation, nothing for a key outside the table. */
export function routeLabel(route: Route): string {
  if (route.kind === 'conversation') return 'Conversa';
  return isViewKey(route.view) ? VIEW_TABLE[route.view].label : '';
}

/** Whether a sidebar item is the current place: "conversations" also stands for any open conversation. */
export function isActiveView(view: ViewKey, route: Route): boolean {
  if (view === 'conversations') return route.kind === 'conversation' || route.view === 'conversations';
  return route.kind === 'view' && route.view === view;
}

/** The context panel accompanies the home composer and the conversation view only. */
export function showsContextPanel(route: Route): boolean {
  return route.kind === 'conversation' || route.view === 'home';
}
