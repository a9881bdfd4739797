// The components behind the view table's keys. Each screen lives in screens/<name>/ and is created when its route
// is shown, discarded when the route changes. A key outside the table shows the home content.
//
// The home screen and the conversation view come with the page, since the page opens on the first and a question
// leads to the second. Every other screen, with its styles, is loaded the first time it is shown, so the page's
// start reads and runs only what its first screen needs; once the shell is on screen the others are fetched in the
// background, so going to one later does not wait.
import { lazy, Suspense, useState, type ComponentType, type ReactNode } from 'react';
import { isViewKey, type Route, type ViewKey } from './routes';
import { ConversationScreen, prepareAnswerParser } from './screens/conversation';
import { HomeScreen } from './screens/home';
import { FailureBoundary } from './ui/failure-boundary';
import { Button, EmptyState } from './ui/primitives';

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

// A lazy component keeps a failed load for good, so a retry needs a new one.
const loadedLater = new Map<LoadedLater, ComponentType>();

function screenOf(view: ViewKey): ComponentType {
  if (view === 'home') return HomeScreen;
  let screen = loadedLater.get(view);
  if (!screen) {
    const load = SCREEN_MODULES[view];
    screen = lazy(() => load().then((loaded) => ({ default: loaded })));
    loadedLater.set(view, screen);
  }
  return screen;
}

let prefetched = false;

/**
 * Fetches every screen loaded later, once, in the background: a failure here only means it is fetched when shown.
 * The parser of long answers starts too, so the first long answer opened finds it loaded and warmed.
 */
export function prefetchScreens(): void {
  if (prefetched) return;
  prefetched = true;
  for (const load of Object.values(SCREEN_MODULES)) load().catch(() => {});
  prepareAnswerParser();
}

export const SCREEN_FAILURE_TEXTS = {
  title: 'Não foi possível abrir esta tela.',
  description: 'As outras telas continuam disponíveis. Tente abrir esta de novo.',
  retry: 'Tentar de novo',
} as const;

/** Keeps a screen that failed to load or to draw from taking the whole window with it. */
function ScreenFailure({ children, onRetry }: { children: ReactNode; onRetry: () => void }) {
  return (
    <FailureBoundary
      what="a screen"
      fallback={
        <EmptyState title={SCREEN_FAILURE_TEXTS.title} description={SCREEN_FAILURE_TEXTS.description}>
          <Button variant="primary" onClick={onRetry}>
            {SCREEN_FAILURE_TEXTS.retry}
          </Button>
        </EmptyState>
      }
    >
      {children}
    </FailureBoundary>
  );
}

export function RouteContent({ route }: { route: Route }) {
  const [attempt, setAttempt] = useState(0);
  const key = route.kind === 'conversation' ? `conversation:${route.threadId}` : `view:${route.view}`;
  const retry = () => {
    if (route.kind === 'view' && isViewKey(route.view) && route.view !== 'home') loadedLater.delete(route.view);
    setAttempt((n) => n + 1);
  };
  let content: ReactNode;
  if (route.kind === 'conversation') content = <ConversationScreen threadId={route.threadId} />;
  else {
    const Screen = isViewKey(route.view) ? screenOf(route.view) : HomeScreen;
    content = (
      <Suspense fallback={<div className="qm-screen-loading" aria-busy="true" />}>
        <Screen />
      </Suspense>
    );
  }
  return (
    <ScreenFailure key={`${key}#${attempt}`} onRetry={retry}>
      {content}
    </ScreenFailure>
  );
}
