// The page's two settings and the ways out of the window. The shell injects its object before any script runs, so
// one look at load time decides whether the page runs inside the desktop program; the bridge modules themselves
// load on demand (bridge-loader.ts).
import { isLoopbackHost } from '../shared/session';
import { loadBridge } from './bridge-loader';
import { appServices } from './service/app-services';

export const inDesktopHost: boolean = typeof window !== 'undefined' && window.__QUILLMORA__ !== undefined;

/**
 * Whether an address the service handed over (a signed link, a logo, a preview frame, an upload address) may be
 * loaded, opened or sent to. https only; development and test builds also take plain http to this computer or to
 * the service's own address, where their fakes live.
 */
export function isAcceptableGivenUrl(
  text: string | null | undefined,
  options: { developmentBuild?: boolean; serviceOrigin?: string | null } = {},
): boolean {
  if (!text) return false;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return false;
  }
  if (url.protocol === 'https:') return true;
  if (url.protocol !== 'http:' || !(options.developmentBuild ?? import.meta.env.DEV)) return false;
  return isLoopbackHost(url.hostname) || (options.serviceOrigin != null && url.origin === options.serviceOrigin);
}

/**
 * Opens an address outside the page: the user's browser through the program, or a new tab with no way back to
 * this page in a plain browser. The window itself never navigates away. Answers whether it was handed over.
 */
export async function openOutside(url: string): Promise<boolean> {
  if (!inDesktopHost) {
    window.open(url, '_blank', 'noopener,noreferrer');
    return true;
  }
  try {
    const bridge = await loadBridge();
    await bridge.invoke('open_external', { url });
    return true;
  } catch (error) {
    console.error('open_external refused', error);
    return false;
  }
}

/** The address when it may be used as a service-given one, else null; the service's own origin counts as its own. */
export function acceptableGivenUrl(text: string | null | undefined, serviceBaseUrl?: string): string | null {
  let serviceOrigin: string | null = null;
  try {
    serviceOrigin = serviceBaseUrl ? new URL(serviceBaseUrl).origin : null;
  } catch {
    serviceOrigin = null;
  }
  return isAcceptableGivenUrl(text, { serviceOrigin }) ? (text as string) : null;
}

/**
 * Opens an address the service handed over (an authorization page) outside the page. An address that is not one
 * the page may open, or one the program refuses, fails like a failed request.
 */
export async function openGivenAddress(url: string): Promise<void> {
  const acceptable = acceptableGivenUrl(url, appServices().config.apiBaseUrl);
  if (acceptable === null || !(await openOutside(acceptable))) throw new Error('address_refused');
}
