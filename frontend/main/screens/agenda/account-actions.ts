// What the office-account cards, the certificate card and the agenda do with the service's answers beyond texts:
// the cards' unauthenticated rule and the opening of an authorization address outside the page.
import { ApiError } from '../../../shared/service-request';
import { acceptableGivenUrl, openOutside } from '../../host';
import { appServices } from '../../service/app-services';
import { pageStores } from '../../stores/page-stores';

/**
 * The settings cards' unauthenticated rule: only a 401 from the service ends the session; a missing user is an
 * ordinary failure there. Answers whether the session was ended.
 */
export function expiresOn401(error: unknown): boolean {
  if (error instanceof ApiError && error.isUnauthenticated) {
    pageStores().session.getState().expire();
    return true;
  }
  return false;
}

/**
 * Opens an address the service handed over (an authorization page) outside the page. An address that is not one
 * the page may open, or one the program refuses, fails like a failed request.
 */
export async function openGivenAddress(url: string): Promise<void> {
  const acceptable = acceptableGivenUrl(url, appServices().config.apiBaseUrl);
  if (acceptable === null || !(await openOutside(acceptable))) throw new Error('address_refused');
}
