// Data that makes every screen of the main page show something worth looking at: a completed profile for the
// onboarded user, an office with its links, conversations with answers, citations and a review note, and a varied
// activity log. Used by scripts/screens (through desktop-fakes.mjs --seed screens) and by page scenarios.
import type { ConversationMessage } from '../../../shared/service-surface';
import { seedOffice } from './fake-office';
import { caseDocumentsSample, seedCaseDocuments } from './fake-documents';
import { emptyProfile, PILOT_CASE, type FakeServiceState } from './fake-service-state';
import { seedLegalScreens } from './fake-legal';
import { seedLegalScreens as seedKnowledgeAndSignatureScreens } from './screens-seed-legal';

const message = (over: Partial<ConversationMessage> & Pick<ConversationMessage, 'id' | 'role' | 'content'>): ConversationMessage => ({
  createdAt: '2025-03-10T12:00:00Z',
  citations: [],
  requiresHumanReview: false,
  attachments: [],
  artifacts: [],
  ...over,
});

export const SCREENS_ANSWER = [
  '## Prazo para contestação',
  '',
  'No procedimento comum, o réu tem **15 dias úteis** para contestar, contados da audiência de conciliação ou da',
  'última sessão de mediação (art. 335 do CPC).',
  '',
  '| Situação | Termo inicial |',
  '| --- | --- |',
  '| Audiência realizada | data da audiência |',
  '| Desinteresse de ambas as partes | protocolo do pedido do réu |',
  '',
  '- [x] Conferir a data da audiência',
  '- [ ] Verificar feriados locais',
  '',
  'Consulte o [texto do CPC](https://www.planalto.gov.br/ccivil_03/_ato2015-2018/2015/lei/l13105.htm).',
].join('\n');

/** The `i`th question of a long conversation and its answer. */
function longConversationPair(i: number): ConversationMessage[] {
  const answers = [
    `A testemunha ${i} deve ser intimada com antecedência mínima de três dias úteis (art. 455 do CPC), cabendo ao advogado informá-la ou intimá-la por carta com aviso de recebimento.`,
    `Pontos a preparar para a testemunha ${i}:\n\n- fatos que presenciou;\n- relação com as partes;\n- documentos que conhece.`,
    `Quadro da audiência ${i}:\n\n| Ato | Prazo | Fundamento |\n|---|---|---|\n${Array.from({ length: 8 }, (_, r) => `| Ato ${r} | ${r + 2} dias | art. ${450 + r} do CPC |`).join('\n')}`,
  ];
  return [
    message({ id: `m-long-q${i}`, role: 'USER', content: `Pergunta ${i + 1} sobre a audiência de instrução?` }),
    message({ id: `m-long-a${i}`, role: 'AI', content: answers[i % answers.length] as string }),
  ];
}

export function seedScreens(state: FakeServiceState, uid: string): void {
  state.organization = { id: 'row-1', name: 'Souza & Lima Advocacia', organizationId: 'org-1', createdBy: uid };
  state.profiles.set(uid, {
    ...emptyProfile(),
    fullName: 'Ana Beatriz Souza',
    professionalName: 'Dra. Ana Souza',
    oabNumber: '123456',
    oabState: 'SP',
    completedAt: '2025-03-01T10:00:00Z',
  });
  state.officeProfile = {
    ...state.officeProfile,
    razaoSocial: 'Souza & Lima Sociedade de Advogados',
    website: 'https://souzalima.adv.br',
    instagram: '@souzalima.adv',
  };
  state.activity = [
    { event: 'document_registered', detail: { filename: 'contrato-locacao.pdf' }, createdAt: '2025-03-12T14:32:00Z' },
    { event: 'deadline_confirmed', detail: { cnj: '0001234-71.2024.8.26.0100' }, createdAt: '2025-03-11T09:05:00Z' },
    { event: 'cases_imported', detail: { oab: '123456/SP' }, createdAt: '2025-03-10T12:00:00Z' },
    { event: 'deadlines_analyzed', detail: null, createdAt: '2025-03-09T17:45:00Z' },
    { event: 'chat_turn_rejected', detail: null, createdAt: '2025-03-08T08:20:00Z' },
  ];
  const conversations: [string, string | null, (ConversationMessage | null)[]][] = [
    [
      'conv-prazo',
      'Prazo de contestação no procedimento comum',
      [
        message({ id: 'm-1', role: 'USER', content: 'Qual o prazo para contestar no procedimento comum?' }),
        message({
          id: 'm-2',
          role: 'AI',
          content: SCREENS_ANSWER,
          citations: [
            { label: 'CPC, art. 335', sourceRef: 'https://www.planalto.gov.br/ccivil_03/_ato2015-2018/2015/lei/l13105.htm' },
            { label: 'Autos 0001234-71.2024.8.26.0100', sourceRef: 'autos:0001234' },
          ],
          requiresHumanReview: true,
        }),
      ],
    ],
    [
      'conv-cliente',
      'Resumo do contrato de locação do cliente',
      [
        message({
          id: 'm-3',
          role: 'USER',
          content: 'Resuma o contrato anexo.',
          attachments: [{ documentId: 'doc-1', filename: 'contrato-locacao.pdf', kind: 'document' }],
        }),
        message({ id: 'm-4', role: 'AI', content: 'O contrato prevê aluguel mensal de R$ 4.200,00 e multa de 10%.' }),
      ],
    ],
    // A long conversation: 150 questions, each answered by a paragraph, a list or a table.
    ['conv-audiencia', 'Preparação para audiência de instrução', Array.from({ length: 150 }, (_, i) => longConversationPair(i)).flat()],
    ['conv-recurso', 'Cabimento de agravo de instrumento', []],
    // A conversation the service never titled, with a message it stored in a form that cannot be read.
    [
      'conv-sem-titulo',
      null,
      [
        message({ id: 'm-5', role: 'USER', content: 'O prazo em dobro vale para a Defensoria?' }),
        null,
        message({ id: 'm-6', role: 'AI', content: 'Sim: a Defensoria Pública tem prazo em dobro (art. 186 do CPC).' }),
      ],
    ],
  ];
  conversations.forEach(([id, title, messages], index) => {
    const at = `2025-03-${String(12 - index).padStart(2, '0')}T1${index}:30:00Z`;
    state.conversations.set(id, { id, title, caseId: PILOT_CASE, createdAt: at, updatedAt: at, messages });
  });
  seedLegalScreens(state);
  seedKnowledgeAndSignatureScreens(state);
  seedOffice(state);
  seedCaseDocuments(state, caseDocumentsSample());
  // A state a newer service may report that this page does not know: listed with the word as sent, neutral.
  state.documents.push({
    id: 'doc-ata',
    filename: 'Ata da assembleia.txt',
    contentType: '',
    sizeBytes: 18_432,
    indexStatus: 'awaiting_ocr_review',
    failureCode: null,
    acquiredAt: null,
    createdAt: new Date(Date.now() - 2 * 86_400_000).toISOString(),
  });
}
