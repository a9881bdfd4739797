// The main page's service container: one of each, built on first use and then shared by every store and screen.
import { buildPageConfig, type PageConfig } from '../../shared/session';
import { ApiClient } from './api-client';
import { ChatSocket } from './chat-socket';
import { FirebaseSession } from './firebase-session';

export interface AppServices {
  config: PageConfig;
  session: FirebaseSession;
  api: ApiClient;
  chat: ChatSocket;
}

export function buildAppServices(config: PageConfig = buildPageConfig()): AppServices {
  const session = new FirebaseSession(config);
  return {
    config,
    session,
    api: new ApiClient({
      apiBaseUrl: () => config.apiBaseUrl,
      authorizationHeaders: () => session.authorizationHeaders(),
    }),
    chat: new ChatSocket({
      apiBaseUrl: () => config.apiBaseUrl,
      chatAuthPayload: () => session.chatAuthPayload(),
    }),
  };
}

let shared: AppServices | undefined;

export function appServices(): AppServices {
  shared ??= buildAppServices();
  return shared;
}
