// Gate panel entry: the real session, bridge and service address behind the panel.
import './gate.css';
import { inDesktopHost, invoke, listen } from '../shared/bridge';
import { PageSession, keepFormsInPage, readAppVersion } from '../shared/session';
import { startGatePanel } from './panel';

keepFormsInPage();
const session = new PageSession();

startGatePanel({
  session,
  apiBaseUrl: () => session.config.apiBaseUrl,
  appVersion: readAppVersion,
  bridge: { inDesktopHost, invoke, listen },
});
