// Addresses the service signs for a document are opened outside the window, and only when they are acceptable
// addresses for the service to hand over (https; plain http only to this computer or the service itself in
// development and test builds).
import { acceptableGivenUrl, openOutside } from '../host';

export type OpenOutside = (url: string) => Promise<boolean>;

/**
 * Opens a signed address in the user's browser; rejects when the address is refused or the program would not open
 * it, so the caller shows its failure text.
 */
export async function openSignedUrl(
  url: string | null | undefined,
  serviceBaseUrl?: string,
  open: OpenOutside = openOutside,
): Promise<void> {
  const acceptable = acceptableGivenUrl(url, serviceBaseUrl);
  if (acceptable === null) throw new Error('the service handed over an address the page does not open');
  if (!(await open(acceptable))) throw new Error('the address could not be opened outside the window');
}
