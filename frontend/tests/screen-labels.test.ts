// The label tables of the memory, knowledge, signatures and meetings screens: a word the service or the program sends
// that happens to name something every object inherits reads as an unknown word, never as that inherited thing.
import { describe, expect, it } from 'vitest';
import type { Memory, SignatureRequest } from '../shared/service-surface';
import { verificationLabel } from '../main/screens/knowledge/rules';
import { meetingSummary, speakerLabel, statusLabel, type Meeting } from '../main/screens/meetings/meetings-model';
import { failureReason, kindLabel, originLabel } from '../main/screens/memory/rules';
import { progressOf, tagOf } from '../main/screens/signatures/rules';

const INHERITED = ['constructor', 'toString', 'hasOwnProperty', 'valueOf', '__proto__'];

const memory = (kind: string, origin: string): Memory => ({
  id: 'm',
  content: 'x',
  kind,
  metadata: { origin },
  createdAt: '2025-03-10',
});

const request = (status: string): SignatureRequest => ({
  id: 's',
  filename: 'a.pdf',
  caseName: null,
  status,
  statusDetail: null,
  recipients: [{ name: 'Ana', email: 'ana@x.example', status: 'pending' }],
  createdAt: '2025-03-10',
  completedAt: null,
});

const meeting = (status: string): Meeting => ({
  id: 'm',
  title: 'R',
  origin: 'manual',
  status,
  startedAt: '2025-03-01T14:05:09Z',
  endedAt: null,
  durationMs: null,
  audioPath: '',
  micDevice: null,
  systemDevice: null,
  caseId: null,
  ingestedDocumentId: null,
  systemAudioMissing: false,
});

describe.each(INHERITED)('the word %j', (word) => {
  it.each([
    ['memory kind', () => kindLabel(word), word],
    ['memory origin', () => originLabel(memory('note', word)), word],
    ['indexing failure', () => failureReason(word), 'algo falhou do nosso lado — tente reindexar'],
    ['verification', () => verificationLabel(word), word],
    ['signature progress', () => progressOf(request(word)).text, word],
    ['signature tag', () => tagOf(request(word)), null],
    ['meeting status', () => statusLabel(word), word],
    ['meeting line', () => meetingSummary(meeting(word)), word],
    ['speaker without a name', () => speakerLabel({}, word), word],
    ['speaker named by the user', () => speakerLabel(JSON.parse(`{"${word}": "Ana"}`) as Record<string, string>, word), 'Ana'],
  ])('reads as itself as a %s', (_what, label, expected) => expect(label()).toBe(expected));
});

it('known words keep their labels', () => {
  expect([kindLabel('decision'), verificationLabel('verified'), statusLabel('ready'), tagOf(request('completed'))]).toEqual([
    'Decisão',
    'verificado',
    'pronta',
    'Assinado',
  ]);
  expect(speakerLabel({}, 'remoto')).toBe('Remoto (sistema)');
});
