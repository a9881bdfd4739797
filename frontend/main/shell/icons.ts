// One icon per view of the table, shared by the sidebar and any screen that names a view.
import {
  Activity,
  BookOpen,
  Briefcase,
  Calendar,
  FileSignature,
  FileText,
  Hourglass,
  House,
  Landmark,
  MessagesSquare,
  Mic,
  Network,
  Phone,
  Settings,
  Users,
  type LucideIcon,
} from 'lucide-react';
import type { ViewKey } from '../routes';

export const VIEW_ICONS: Readonly<Record<ViewKey, LucideIcon>> = {
  home: House,
  cases: Briefcase,
  processes: Landmark,
  documents: FileText,
  clients: Users,
  deadlines: Hourglass,
  agenda: Calendar,
  memory: BookOpen,
  knowledge: Network,
  signatures: FileSignature,
  reunioes: Mic,
  activity: Activity,
  call: Phone,
  conversations: MessagesSquare,
  settings: Settings,
};
