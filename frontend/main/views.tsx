// The components behind the view table's keys. Each screen lives in screens/<name>/ and is created when its route
// is shown, discarded when the route changes. A key outside the table shows the home content.
//
// The home screen and the conversation view come with the page, since the page opens on the first and a question
// leads to the second. Every other screen, with its styles, is loaded the first time it is shown, so the page's
// start reads and runs only what its first screen needs; once the shell is on screen the others are fetched in the
// background, so going to one later does not wait.
import { lazy, Suspense, type ComponentType } from 'react';
import { isViewKey, type ViewKey } from './routes';
import { ConversationScreen } from './screens/conversation';
import { HomeScreen } from './screens/home';
import type { Route } from './stores/workspace-store';

type LoadedLater = Exclude<ViewKey, 'home'>;

const SCREEN_MODULES: Readonly<Record<LoadedLater, () => Promise<ComponentType>>> = {
  cases: () => import('./screens/cases').then((m) => m.CasesScreen),
  processes: () => import('./screens/processes').then((m) => m.ProcessesScreen),
  documents: () => import('./screens/documents').then((m) => m.DocumentsScreen),
  clients: () => import('./screens/clients').then((m) => m.ClientsScreen),
  deadlines: () => import('./screens/deadlines').then((m) => m.DeadlinesScreen),
  agenda: () => import('./screens/agenda').then((m) => m.AgendaScreen),
  memory: () => import('./screens/memory').then((m) => m.MemoryScreen),
  knowledge: () => import('./screens/knowledge').then((m) => m.KnowledgeScreen),
  signatures: () => import('./screens/signatures').then((m) => m.SignaturesScreen),
  reunioes: () => import('./screens/meetings').then((m) => m.MeetingsScreen),
  activity: () => import('./screens/activity').then((m) => m.ActivityScreen),
  call: () => import('./screens/call').then((m) => m.CallScreen),
  conversations: () => import('./screens/conversations').then((m) => m.ConversationsScreen),
  settings: () => import('./screens/settings').then((m) => m.SettingsScreen),
};

const later = {} as Record<LoadedLater, ComponentType>;
for (const key of Object.keys(SCREEN_MODULES) as LoadedLater[]) {
  later[key] = lazy(() => SCREEN_MODULES[key]().then((screen) => ({ default: screen })));
}

export const VIEW_SCREENS: Readonly<Record<ViewKey, ComponentType>> = { home: HomeScreen, ...later };

let prefetched = false;

/** Fetches every screen loaded later, once, in the background: a failure here only means it is fetched when shown. */
export function prefetchScreens(): void {
  if (prefetched) return;
  prefetched = true;
  for (const load of Object.values(SCREEN_MODULES)) load().catch(() => {});
}

export function RouteContent({ route }: { route: Route }) {
  if (route.kind === 'conversation') return <ConversationScreen key={route.threadId} threadId={route.threadId} />;
  const Screen = isViewKey(route.view) ? VIEW_SCREENS[route.view] : HomeScreen;
  return (
    <Suspense fallback={<div className="qm-screen-loading" aria-busy="true" />}>
      <Screen key={route.view} />
    </Suspense>
  );
}
