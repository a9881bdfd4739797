// Screen data for the office memory, knowledge and signatures screens: documents in every indexing state (a
// contract whose PDF the field editor draws), saved memories, findings waiting for review and signature requests
// in every state.
import { seedOfficeDocument } from './fake-signatures';
import type { FakeServiceState } from './fake-service-state';
import { makePdf } from './pdf-fixture';

export function seedLegalScreens(state: FakeServiceState): void {
  seedOfficeDocument(state, { id: 'od-parecer', filename: 'parecer-multa-rescisoria.docx', sizeBytes: 48_213, acquiredAt: '2025-03-02', indexStatus: 'index_failed', failureCode: 'no_text_found' });
  seedOfficeDocument(state, { id: 'od-tese', filename: 'tese-revisional-bancaria.pdf', sizeBytes: 2_411_724, acquiredAt: '2025-03-05', indexedAt: '2025-03-05' });
  seedOfficeDocument(state, { id: 'od-modelo', filename: 'modelo-procuracao.txt', sizeBytes: 3_870, acquiredAt: '2025-03-12', indexStatus: 'indexed', indexedAt: '2025-03-12' });
  const contract = makePdf(3);
  seedOfficeDocument(state, { id: 'od-contrato', filename: 'contrato-honorarios-silva.pdf', acquiredAt: '2025-03-13', indexedAt: '2025-03-13' }, contract);
  state.memories = [
    { id: 'mem-a', content: 'A cliente Maria Silva prefere acordo se a proposta cobrir as custas.', kind: 'preference', metadata: null, createdAt: '2025-03-12T15:00:00Z' },
    { id: 'mem-b', content: 'Sentença de procedência publicada em 28/02/2025 no processo 0001234-71.2024.8.26.0100.', kind: 'decision', metadata: { origin: 'datajud' }, createdAt: '2025-03-11T09:00:00Z' },
    { id: 'mem-c', content: 'O TJSP tem súmula sobre a revisão de tarifas bancárias de cadastro.', kind: 'fact', metadata: { origin: 'web' }, createdAt: '2025-03-10T18:20:00Z' },
  ];
  state.findings = [
    { id: 'kf-1', caseId: null, statement: 'O contrato de locação prevê reajuste anual pelo IPCA.', status: 'pending_validation', verificationStatus: 'source_derived', confidence: 0.92, ontologyVersion: '2.1', graphId: 'graph-escritorio' },
    { id: 'kf-2', caseId: null, statement: 'A multa rescisória equivale a três aluguéis.', status: 'validated', verificationStatus: 'inference', confidence: 0.64, ontologyVersion: '2.1', graphId: 'graph-escritorio' },
    { id: 'kf-3', caseId: null, statement: 'O fiador renunciou ao benefício de ordem.', status: 'pending_validation', verificationStatus: 'hypothesis', confidence: null, ontologyVersion: '2.1', graphId: 'graph-escritorio' },
    { id: 'kf-4', caseId: null, statement: 'O foro eleito é a comarca de São Paulo.', status: 'published', verificationStatus: 'verified', confidence: 0.99, ontologyVersion: '2.0', graphId: 'graph-escritorio' },
  ];
  const person = (name: string, email: string, status = 'pending') => ({ name, email, status });
  state.signatureRequests = [
    { id: 'sr-1', filename: 'contrato-honorarios-silva.pdf', caseName: 'Silva vs. Banco Exemplo', status: 'pending', statusDetail: null, recipients: [person('Maria Silva', 'maria@silva.example', 'signed'), person('João Silva', 'joao@silva.example')], createdAt: '2025-03-13T10:00:00Z', completedAt: null },
    { id: 'sr-2', filename: 'procuracao-ad-judicia.pdf', caseName: null, status: 'completed', statusDetail: null, recipients: [person('Carlos Cliente', 'carlos@cliente.example', 'signed')], createdAt: '2025-03-08T10:00:00Z', completedAt: '2025-03-09T16:00:00Z' },
    { id: 'sr-3', filename: 'acordo-extrajudicial.docx', caseName: 'Souza vs. Construtora', status: 'draft', statusDetail: 'o e-mail do destinatário foi recusado', recipients: [person('Pedro Souza', 'pedro@souza.example')], createdAt: '2025-03-07T10:00:00Z', completedAt: null },
  ];
  state.contacts = [
    { name: 'Carlos Cliente', email: 'carlos@cliente.example' },
    { name: 'Maria Silva', email: 'maria@silva.example' },
  ];
}
