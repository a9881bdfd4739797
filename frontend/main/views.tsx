// The components behind the view table's keys. Each screen lives in screens/<name>/ and is created when its route
// is shown, discarded when the route changes. A key outside the table shows the home content.
import type { ComponentType } from 'react';
import { isViewKey, type ViewKey } from './routes';
import { ActivityScreen } from './screens/activity';
import { AgendaScreen } from './screens/agenda';
import { CallScreen } from './screens/call';
import { CasesScreen } from './screens/cases';
import { ClientsScreen } from './screens/clients';
import { ConversationScreen } from './screens/conversation';
import { ConversationsScreen } from './screens/conversations';
import { DeadlinesScreen } from './screens/deadlines';
import { DocumentsScreen } from './screens/documents';
import { HomeScreen } from './screens/home';
import { KnowledgeScreen } from './screens/knowledge';
import { MeetingsScreen } from './screens/meetings';
import { MemoryScreen } from './screens/memory';
import { ProcessesScreen } from './screens/processes';
import { SettingsScreen } from './screens/settings';
import { SignaturesScreen } from './screens/signatures';
import type { Route } from './stores/workspace-store';

export const VIEW_SCREENS: Readonly<Record<ViewKey, ComponentType>> = {
  home: HomeScreen,
  cases: CasesScreen,
  processes: ProcessesScreen,
  documents: DocumentsScreen,
  clients: ClientsScreen,
  deadlines: DeadlinesScreen,
  agenda: AgendaScreen,
  memory: MemoryScreen,
  knowledge: KnowledgeScreen,
  signatures: SignaturesScreen,
  reunioes: MeetingsScreen,
  activity: ActivityScreen,
  call: CallScreen,
  conversations: ConversationsScreen,
  settings: SettingsScreen,
};

export function RouteContent({ route }: { route: Route }) {
  if (route.kind === 'conversation') return <ConversationScreen key={route.threadId} threadId={route.threadId} />;
  const Screen = isViewKey(route.view) ? VIEW_SCREENS[route.view] : HomeScreen;
  return <Screen key={route.view} />;
}
