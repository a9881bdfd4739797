// The main page's session over Firebase Authentication: the small pages' session with the chat socket's
// authentication payload added. The payload is produced anew for every (re)connection of the socket, so each one
// carries the library's current ID token, refreshed by the library when it is close to expiry.
import { getIdToken } from 'firebase/auth';
import { PageSession } from '../../shared/session';
import type { ChatAuth } from '../../shared/service-surface';

export { NOT_AUTHENTICATED, type SessionState } from '../../shared/session';

export class FirebaseSession extends PageSession {
  async chatAuthPayload(): Promise<ChatAuth> {
    const dev = this.config.devAuth;
    if (dev.enabled) {
      return dev.organizationId
        ? { token: null, devUserId: dev.userId, devOrganizationId: dev.organizationId }
        : { token: null, devUserId: dev.userId };
    }
    const user = this.auth?.currentUser ?? null;
    return user ? { token: await getIdToken(user) } : { token: null };
  }
}
