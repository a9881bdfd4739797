// The fake service's legal data: cases with processes, parties and movements, deadlines around a fixed "today",
// processes the court-records source knows, and a deadline analysis that runs over several status answers. Builders
// return plain records a scenario puts into `service.state`; `runAnalysis` replaces the two analysis answers.
import type { CaseDetail, Deadline, DeadlineAnalysis, ProcessRecord } from '../../../shared/service-surface';
import { cnjCheck } from '../../../main/format';
import type { FakeService } from './fake-service';
import type { FakeServiceState } from './fake-service-state';

/** 20 CNJ digits with correct check digits: sequence `n`, year, segment 8 (state courts), court 26, unit `unit`. */
export function validCnj(n: number, year = 2024, unit = '0100'): string {
  const head = String(n).padStart(7, '0');
  const tail = `${year}826${unit}`;
  const check = cnjCheck(`${head}00${tail}`);
  return `${head}${String(check).padStart(2, '0')}${tail}`;
}

/** The same digits with one check digit wrong. */
export function wrongCheckCnj(n: number): string {
  const digits = validCnj(n);
  const wrong = (Number(digits.slice(7, 9)) + 1) % 100;
  return `${digits.slice(0, 7)}${String(wrong).padStart(2, '0')}${digits.slice(9)}`;
}

export interface CaseSeed {
  id: string;
  title?: string | null;
  cnj?: string | null;
  archivedAt?: string | null;
  createdAt?: string;
  /** false: a case without a stored process. */
  process?: boolean;
}

export function caseRecord(seed: CaseSeed, index = 0): CaseDetail {
  const cnj = seed.cnj === undefined ? validCnj(1000 + index) : seed.cnj;
  return {
    id: seed.id,
    title: seed.title === undefined ? `Caso ${seed.id}` : seed.title,
    cnj,
    archivedAt: seed.archivedAt ?? null,
    createdAt: seed.createdAt ?? `2025-01-01T10:00:${String(index % 60).padStart(2, '0')}Z`,
    process:
      seed.process === false
        ? null
        : {
            court: 'TJSP',
            courtUnit: '2ª Vara Cível do Foro Central',
            state: 'SP',
            lastMovementDate: '2025-03-01',
            movementCount: 12,
            partiesCount: 2,
            movementsStored: 2,
            parties: [
              {
                id: `${seed.id}-p1`,
                name: 'Maria da Silva',
                document: '123.456.789-00',
                personType: 'FISICA',
                roles: [{ type: 'AUTOR', label: 'Autora', pole: 'ATIVO' }],
                lawyers: ['Ana Souza', 'Bruno Lima'],
              },
              {
                id: `${seed.id}-p2`,
                name: 'Banco Exemplo S.A.',
                document: null,
                personType: 'JURIDICA',
                roles: [],
                lawyers: [],
              },
            ],
            movements: [
              { id: `${seed.id}-m1`, date: '2025-03-01', type: 'Despacho', sourceName: 'DJE', content: 'Intime-se a parte autora.' },
              { id: `${seed.id}-m2`, date: '2025-02-10', type: null, sourceName: null, content: null },
            ],
          },
  };
}

export interface DeadlineSeed {
  id: string;
  caseId: string;
  daysRemaining?: number | null;
  dueDate?: string | null;
  state?: string;
  createdAt?: string;
  days?: number | null;
  businessDays?: boolean;
  description?: string;
  caseTitle?: string | null;
  cnj?: string;
  movementDate?: string | null;
}

const TODAY_MS = Date.UTC(2025, 2, 20);
const dayText = (offset: number) => new Date(TODAY_MS + offset * 86_400_000).toISOString().slice(0, 10);

/** A deadline whose due date follows its days remaining, counted from 2025-03-20. */
export function deadline(seed: DeadlineSeed): Deadline {
  const remaining = seed.daysRemaining === undefined ? 5 : seed.daysRemaining;
  return {
    id: seed.id,
    caseId: seed.caseId,
    cnj: seed.cnj ?? validCnj(1),
    caseTitle: seed.caseTitle === undefined ? `Caso ${seed.caseId}` : seed.caseTitle,
    description: seed.description ?? 'Intime-se a parte para se manifestar no prazo de 15 dias.',
    days: seed.days === undefined ? 15 : seed.days,
    businessDays: seed.businessDays ?? true,
    dueDate: seed.dueDate !== undefined ? seed.dueDate : remaining === null ? null : dayText(remaining),
    daysRemaining: remaining,
    movementDate: seed.movementDate === undefined ? '2025-03-01' : seed.movementDate,
    state: seed.state ?? 'confirmado',
    createdAt: seed.createdAt ?? '2025-03-02T09:00:00Z',
  };
}

/** `count` cases named "Cliente {n}", with a deadline for every third one. */
export function manyCases(count: number): { cases: CaseDetail[]; deadlines: Deadline[] } {
  const cases: CaseDetail[] = [];
  const deadlines: Deadline[] = [];
  for (let i = 0; i < count; i += 1) {
    const id = `c${String(i).padStart(5, '0')}`;
    const createdAt = new Date(Date.UTC(2024, 0, 1) + i * 60_000).toISOString();
    cases.push(caseRecord({ id, title: `Cliente ${i} vs. Empresa ${i % 97}`, cnj: validCnj(i + 1), createdAt }, i));
    if (i % 3 === 0) deadlines.push(deadline({ id: `d${id}`, caseId: id, daysRemaining: (i % 23) - 5 }));
  }
  return { cases, deadlines };
}

export function processRecord(cnj: string): ProcessRecord {
  return {
    cnj,
    court: 'TJSP',
    courtUnit: '5ª Vara Cível',
    state: 'SP',
    activePoleTitle: 'Maria da Silva',
    passivePoleTitle: 'Banco Exemplo S.A.',
    lastMovementDate: '2025-03-01',
    movementCount: 42,
    parties: [
      {
        name: 'Maria da Silva',
        document: '123.456.789-00',
        roles: [
          { label: 'Autora', pole: 'ATIVO' },
          { label: 'Reconvinda', pole: 'PASSIVO' },
        ],
        lawyers: ['Ana Souza'],
      },
      { name: 'Banco Exemplo S.A.', document: null, roles: [{ label: 'Réu', pole: 'PASSIVO' }], lawyers: [] },
      { name: 'Ministério Público', document: null, roles: [], lawyers: [] },
    ],
    movements: [
      { date: '2025-03-01', type: 'Despacho', content: 'Designo audiência de conciliação.', sourceName: 'DJE' },
      { date: null, type: null, content: null, sourceName: null },
    ],
  };
}

/**
 * A deadline analysis that answers `steps` in order: the start answers the first, each status question the next
 * (the last one repeats). `delays` holds how long each status answer waits, to make answers arrive out of order.
 */
export function runAnalysis(service: FakeService, steps: DeadlineAnalysis[], delays: number[] = []): void {
  let asked = 0;
  service.answer('analyzeDeadlines', () => steps[0] as DeadlineAnalysis);
  service.answer('analyzeDeadlinesStatus', () => {
    asked += 1;
    const body = steps[Math.min(asked, steps.length - 1)] as DeadlineAnalysis;
    const delayMs = delays[asked - 1] ?? 0;
    return delayMs > 0 ? { status: 200, body, delayMs } : body;
  });
}

export const analysis = (over: Partial<DeadlineAnalysis>): DeadlineAnalysis => ({
  running: true,
  analyzed: 0,
  total: 10,
  failed: 0,
  detected: 0,
  finishedAt: null,
  ...over,
});

/** The CNJ the screens' pictures look up on the processes screen. */
export const SCREENS_LOOKUP_CNJ = validCnj(1234, 2024);

/** Cases, deadlines and one known process worth looking at on the legal work screens. */
export function seedLegalScreens(state: FakeServiceState): void {
  const titles: [string, string | null, number | null][] = [
    ['silva', 'Maria da Silva vs. Banco Exemplo S.A.', -2],
    ['lima', 'Construtora Lima Ltda. — cobrança de empreitada', 0],
    ['souza', 'Espólio de João Souza — inventário', 4],
    ['ferreira', 'Ferreira vs. Seguradora Horizonte', 12],
    ['coop', 'Cooperativa Agrícola Vale Verde — recuperação judicial', null],
    ['untitled', null, null],
    ['rocha', 'Rocha & Filhos Comércio vs. Fazenda do Estado', 6],
  ];
  state.cases = titles.map(([id, title], index) =>
    caseRecord(
      {
        id,
        title,
        cnj: validCnj(3100 + index * 7),
        archivedAt: id === 'rocha' ? '2025-03-01T12:00:00Z' : null,
        createdAt: `2025-02-${String(20 - index).padStart(2, '0')}T10:00:00Z`,
        process: id !== 'untitled',
      },
      index,
    ),
  );
  state.deadlines = titles.flatMap(([id, title, remaining], index) =>
    remaining === null && id !== 'coop'
      ? []
      : [
          deadline({
            id: `dl-${id}`,
            caseId: id,
            cnj: validCnj(3100 + index * 7),
            caseTitle: title,
            daysRemaining: remaining,
            days: remaining === null ? null : 15,
            description:
              remaining === null
                ? 'Manifeste-se a parte autora sobre o laudo pericial, no prazo legal.'
                : 'Intime-se a parte ré para apresentar contrarrazões ao recurso de apelação, no prazo de 15 dias úteis, sob pena de preclusão.',
          }),
        ],
  );
  // Each process with its own opposing party, so the clients screen lists people as an office meets them.
  const opponents = ['Banco Exemplo S.A.', 'Construtora Lima Ltda.', 'Espólio de João Souza', 'Seguradora Horizonte S.A.', 'Cooperativa Agrícola Vale Verde', null, 'Fazenda do Estado de São Paulo'];
  state.cases.forEach((record, index) => {
    const opponent = opponents[index];
    const parties = record.process?.parties;
    if (!parties || !opponent) return;
    const second = parties[1];
    if (second) parties[1] = { ...second, name: opponent, roles: [{ type: 'REU', label: 'Ré', pole: 'PASSIVO' }] };
    if (index % 2 === 1 && parties[0]) parties[0] = { ...parties[0], name: 'Carlos Mendes Pereira' };
  });
  state.processes.set(SCREENS_LOOKUP_CNJ, processRecord(SCREENS_LOOKUP_CNJ));
}
