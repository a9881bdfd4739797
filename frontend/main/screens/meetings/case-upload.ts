// Puts one file among a case's documents: the service hands out an upload address, the bytes go there, and the
// service is told the upload is complete. Answers the created document.
import type { CaseDocument } from '../../../shared/service-surface';
import { acceptableGivenUrl } from '../../host';
import { appServices } from '../../service/app-services';

export type UploadToCase = (caseId: string, file: File) => Promise<CaseDocument>;

export const uploadToCase: UploadToCase = async (caseId, file) => {
  const { api, config } = appServices();
  const credential = await api.requestUploadCredential(caseId, {
    filename: file.name,
    sizeBytes: file.size,
    contentType: file.type,
  });
  const address = acceptableGivenUrl(credential.uploadUrl, config.apiBaseUrl);
  if (!address) throw new Error('O serviço indicou um endereço de envio inválido.');
  let response: Response;
  try {
    response = await fetch(address, { method: 'PUT', headers: credential.headers, body: file });
  } catch {
    throw new Error('Falha de rede ao enviar o documento.');
  }
  if (!response.ok) throw new Error(`O envio do documento foi recusado (HTTP ${response.status}).`);
  return api.confirmDocument(caseId, credential.documentId);
};
