// What the office-account cards and the agenda do with an authorization address the service hands over.
import { acceptableGivenUrl, openOutside } from '../../host';
import { appServices } from '../../service/app-services';

/**
 * Opens an address the service handed over (an authorization page) outside the page. An address that is not one
 * the page may open, or one the program refuses, fails like a failed request.
 */
export async function openGivenAddress(url: string): Promise<void> {
  const acceptable = acceptableGivenUrl(url, appServices().config.apiBaseUrl);
  if (acceptable === null || !(await openOutside(acceptable))) throw new Error('address_refused');
}
