// The panel's own small client for the two service reads it makes: the pages' request procedure (header order, JSON
// error model, a time limit per request) and the answers' decoding, without the main page's whole catalogue of
// operations.
import { decodeWith, organization, processRecord } from '../shared/service-decoding';
import { ApiError, createRequester, type RequesterOptions } from '../shared/service-request';
import { TIME_LIMITS_MS, type Organization, type ProcessRecord } from '../shared/service-surface';

/** A non-2xx answer of the service. */
export { ApiError as ServiceError };

export type { Organization, ProcessMovement, ProcessParty, ProcessRecord, ProcessRole } from '../shared/service-surface';

export const ORGANIZATION_LIMIT_MS = TIME_LIMITS_MS.default;
export const LOOKUP_LIMIT_MS = TIME_LIMITS_MS.long;

export type ServiceClientOptions = RequesterOptions;

export interface ServiceClient {
  currentOrganization(): Promise<Organization>;
  /** The number goes out exactly as the user typed it; the service is the judge of its form. */
  lookupProcess(cnj: string): Promise<ProcessRecord>;
}

export function createServiceClient(options: ServiceClientOptions): ServiceClient {
  const request = createRequester(options);

  return {
    currentOrganization: async () =>
      decodeWith(
        'the organization',
        organization,
        await request('/organizations/current', { method: 'GET' }, ORGANIZATION_LIMIT_MS),
      ),
    lookupProcess: async (cnj) =>
      decodeWith(
        'the process',
        processRecord,
        await request('/processes/lookup', { method: 'POST', body: JSON.stringify({ cnj }) }, LOOKUP_LIMIT_MS),
      ),
  };
}
