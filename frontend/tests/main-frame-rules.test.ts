// The main page frame's pure rules: formatting helpers, the route model, the palette's matching and grouping, the
// shortcuts, the activity lines and the office-profile cache.
import { describe, expect, it, vi } from 'vitest';
import {
  cnjCheck,
  cnjDigits,
  formatCnj,
  formatDate,
  formatDateTime,
  formatDaysRemaining,
  formatOab,
  formatPole,
  groupDigits,
  initialsOf,
  isolated,
  isValidCnj,
  shownFileName,
  shownText,
} from '../main/format';
import { isAcceptableGivenUrl } from '../main/host';
import { OfficeProfileCache } from '../main/office-profile-cache';
import { isActiveView, routeLabel, showsContextPanel, SIDEBAR_GROUPS, VIEW_TABLE } from '../main/routes';
import { activityLine } from '../main/screens/activity';
import { fold, hitItems, matchingFixedItems } from '../main/shell/palette-model';
import { shortcutOf } from '../main/shell/shortcuts';
import type { OfficeProfile } from '../shared/service-surface';

describe('CNJ numbers', () => {
  it.each([
    // Check digits worked out by hand with the stepwise remainder method (7 digits, then year and court, then
    // origin and "00"), which must agree with the one-step computation over the 18 digits.
    ['0001234-71.2024.8.26.0100', true],
    ['1234567-53.2023.8.26.0001', true],
    ['9999999-49.2025.1.01.0000', true],
    ['0000001-17.1999.0.00.0000', true],
    ['00012347120248260100', true],
    ['0001234-70.2024.8.26.0100', false],
    ['0001234-17.2024.8.26.0100', false],
    ['0001234-71.2024.8.26.010', false], // 19 digits
    ['0001234-71.2024.8.26.01000', false], // 21 digits
    ['', false],
  ])('%s valid: %s', (text, valid) => {
    expect(isValidCnj(text)).toBe(valid);
  });

  it('keeps only 20 digits and computes past the range of exact doubles', () => {
    expect(cnjDigits(' 0001234-71.2024.8.26.0100 ')).toBe('00012347120248260100');
    expect(cnjDigits('123')).toBeNull();
    // 18 nines: a double would round N; the exact remainder gives 49 for this origin.
    expect(cnjCheck('9999999002025101' + '0000')).toBe(49);
    expect(cnjCheck('99999990099999999999')).toBe(98 - Number((999999999999999999n * 100n) % 97n));
  });

  it.each([
    ['00012347120248260100', '0001234-71.2024.8.26.0100'],
    ['0001234-71.2024.8.26.0100', '0001234-71.2024.8.26.0100'],
    ['12345', '12345'],
    [null, '—'],
  ])('display form of %j is %j', (text, shown) => {
    expect(formatCnj(text)).toBe(shown);
  });
});

describe('formatting helpers', () => {
  it.each([
    ['2025-03-25', '25/03/2025'],
    ['2025-3-25', '2025-3-25'],
    ['2025-03-25T10:00:00Z', '2025-03-25T10:00:00Z'],
    [null, '—'],
    [undefined, '—'],
  ])('date %j reads %j', (text, shown) => {
    expect(formatDate(text)).toBe(shown);
  });

  it.each([
    [null, ''],
    [-3, 'venceu há 3 dia(s)'],
    [-1, 'venceu há 1 dia(s)'],
    [0, 'vence hoje'],
    [1, 'faltam 1 dia(s)'],
    [15, 'faltam 15 dia(s)'],
  ])('days remaining %j reads %j', (days, shown) => {
    expect(formatDaysRemaining(days)).toBe(shown);
  });

  it.each([
    ['ATIVO', 'polo ativo'],
    ['PASSIVO', 'polo passivo'],
    ['NEUTRO', 'neutro'],
    ['ativo', 'ativo'],
    [null, ''],
  ])('pole %j reads %j', (pole, shown) => {
    expect(formatPole(pole)).toBe(shown);
  });

  it.each([
    ['Ana Maria Souza', 'AM'],
    ['  élida   rocha ', 'ÉR'],
    ['Carlos', 'C'],
    ['', ''],
  ])('initials of %j are %j', (name, initials) => {
    expect(initialsOf(name)).toBe(initials);
  });

  it('writes OAB registrations, date-times and grouped numbers', () => {
    expect(formatOab('123456', 'SP')).toBe('123456/SP');
    const local = new Date(2025, 2, 5, 9, 7);
    expect(formatDateTime(local.toISOString())).toBe('05/03/2025 09:07');
    expect(formatDateTime('ontem')).toBe('ontem');
    expect(groupDigits(1234567)).toBe('1.234.567');
    expect(groupDigits(999)).toBe('999');
  });
});

describe('direction controls in drawn texts', () => {
  // Every control that sets the direction of the text after it; each would turn part of a name or a title around.
  it.each([
    ['\u202A', 'U+202A'],
    ['\u202B', 'U+202B'],
    ['\u202C', 'U+202C'],
    ['\u202D', 'U+202D'],
    ['\u202E', 'U+202E'],
    ['\u2066', 'U+2066'],
    ['\u2067', 'U+2067'],
    ['\u2068', 'U+2068'],
    ['\u2069', 'U+2069'],
    ['\u200E', 'U+200E'],
    ['\u200F', 'U+200F'],
    ['\u061C', 'U+061C'],
  ])('%j is shown as <%s> in a file name and left out of a title', (control, code) => {
    expect(shownFileName(`contrato${control}fdp.exe`)).toBe(`contrato<${code}>fdp.exe`);
    expect(shownText(`Contrato ${control}fdp.exe`)).toBe('Contrato fdp.exe');
    // A control inside an isolated text cannot end the isolate early nor turn what follows it.
    expect(isolated(`a${control}b`)).toBe('\u2068ab\u2069');
  });

  it.each([
    ['contrato.pdf', 'contrato.pdf'],
    ['\u202E\u2067x\u2069\u202C.pdf', '<U+202E><U+2067>x<U+2069><U+202C>.pdf'],
    ['عقد\u200F 2024.pdf', 'عقد<U+200F> 2024.pdf'],
    ['Petição — ação (1).docx', 'Petição — ação (1).docx'],
    ['', ''],
  ])('the file name %j is drawn as %j', (name, drawn) => {
    expect(shownFileName(name)).toBe(drawn);
  });

  it('keeps the letters of a title written in a right-to-left script and every other character', () => {
    expect(shownText('\u2067שלום\u2069 — Prazo de 15 dias\u200E')).toBe('שלום — Prazo de 15 dias');
    expect(shownText('Contrato <U+202E> [1] «x»')).toBe('Contrato <U+202E> [1] «x»');
  });
});

describe('route model', () => {
  it('lists every view of the table once in the sidebar groups, in their order', () => {
    const listed = SIDEBAR_GROUPS.flatMap((group) => group.views);
    expect(listed).toEqual([
      'home', 'cases', 'processes', 'documents', 'clients', 'deadlines', 'agenda', 'memory', 'knowledge', 'signatures',
      'reunioes', 'activity', 'settings', 'call', 'conversations',
    ]);
    expect(new Set(listed)).toEqual(new Set(Object.keys(VIEW_TABLE)));
    expect(SIDEBAR_GROUPS.map((group) => group.title)).toEqual(['Espaços', 'Inteligência']);
  });

  it('names the place, marks the active item and places the context panel', () => {
    const conversation = { kind: 'conversation', threadId: 'c-1' } as const;
    expect(routeLabel({ kind: 'view', view: 'memory' })).toBe('Memória do escritório');
    expect(routeLabel(conversation)).toBe('Conversa');
    expect(routeLabel({ kind: 'view', view: 'nowhere' })).toBe('');
    expect(routeLabel({ kind: 'view', view: 'toString' })).toBe('');
    expect(isActiveView('conversations', conversation)).toBe(true);
    expect(isActiveView('conversations', { kind: 'view', view: 'conversations' })).toBe(true);
    expect(isActiveView('home', conversation)).toBe(false);
    expect(isActiveView('cases', { kind: 'view', view: 'cases' })).toBe(true);
    expect(showsContextPanel({ kind: 'view', view: 'home' })).toBe(true);
    expect(showsContextPanel(conversation)).toBe(true);
    expect(showsContextPanel({ kind: 'view', view: 'cases' })).toBe(false);
  });
});

describe('command palette rules', () => {
  it('folds case and accents away', () => {
    expect(fold('Memória')).toBe('memoria');
    expect(fold('AÇÕES')).toBe('acoes');
  });

  it.each([
    ['', 8],
    ['pra', 1], // "Prazos"
    ['PRAZ', 1],
    ['inicio', 1], // "Início" without its accent
    ['memoria', 0], // no fixed item carries that label
    ['conversa', 1],
    ['zz', 0],
  ])('query %j keeps %i fixed items', (query, count) => {
    expect(matchingFixedItems(query)).toHaveLength(count);
  });

  it('groups hits in the fixed type order and drops unknown types', () => {
    const items = hitItems([
      { type: 'memory', title: 'Acordo preferido', snippet: '' },
      { type: 'case', title: '', snippet: 'Silva' },
      { type: 'deadline', title: 'Prazo', snippet: '' },
      { type: 'party', title: 'Maria Silva', snippet: 'Autora' },
      { type: 'case', title: 'Outro caso', snippet: '' },
    ]);
    expect(items.map((item) => [item.group, item.label, item.detail ?? null])).toEqual([
      ['Caso', 'case', 'Silva'],
      ['Caso', 'Outro caso', null],
      ['Parte', 'Maria Silva', 'Autora'],
      ['Memória', 'Acordo preferido', null],
    ]);
    expect(items.map((item) => item.action)).toEqual([
      { kind: 'view', view: 'cases' },
      { kind: 'view', view: 'cases' },
      { kind: 'view', view: 'clients' },
      { kind: 'view', view: 'memory' },
    ]);
  });
});

describe('shortcuts', () => {
  const key = (over: Partial<KeyboardEvent>) => ({ key: '', code: '', ctrlKey: false, metaKey: false, altKey: false, ...over });
  it.each([
    [key({ key: 'k', ctrlKey: true }), 'togglePalette'],
    [key({ key: 'K', metaKey: true }), 'togglePalette'],
    [key({ key: 'n', ctrlKey: true }), 'newConversation'],
    // The physical key counts: a layout that types something else on the space bar still matches.
    [key({ key: '\u00a0', code: 'Space', altKey: true }), 'toggleOverlay'],
    [key({ key: ' ', code: 'KeyX', altKey: true }), null],
    [key({ key: 'k' }), null],
    [key({ key: 'Escape' }), null],
  ])('%o is %s', (event, shortcut) => {
    expect(shortcutOf(event)).toBe(shortcut);
  });
});

describe('activity lines', () => {
  it.each([
    [{ event: 'deadline_confirmed', detail: { cnj: '00012347120248260100' } }, 'Prazo confirmado — CNJ 00012347120248260100'],
    [{ event: 'document_registered', detail: { filename: 'peticao.pdf', cnj: 'x' } }, 'Documento registrado — peticao.pdf'],
    [
      { event: 'document_registered', detail: { filename: 'contrato\u202Efdp.exe' } },
      'Documento registrado — contrato<U+202E>fdp.exe',
    ],
    [{ event: 'cases_imported', detail: { oab: '123456/SP' } }, 'Processos importados — OAB 123456/SP'],
    [{ event: 'something_new', detail: null }, 'something_new'],
    [{ event: 'constructor', detail: {} }, 'constructor'],
  ])('%o reads %j', (event, line) => {
    expect(activityLine({ createdAt: '', ...event })).toBe(line);
  });
});

describe('service-given addresses', () => {
  it.each([
    ['https://storage.example/x', false, true],
    ['http://storage.example/x', true, false],
    ['http://127.0.0.1:9000/x', true, true],
    ['http://127.0.0.1:9000/x', false, false],
    ['http://api.quillmora.test/storage/x', true, true], // the service's own address in a test build
    ['javascript:alert(1)', true, false],
    ['data:image/png;base64,AAAA', true, false],
    ['não é endereço', true, false],
  ])('%s in a development build %s: %s', (text, developmentBuild, accepted) => {
    expect(isAcceptableGivenUrl(text, { developmentBuild, serviceOrigin: 'http://api.quillmora.test' })).toBe(accepted);
  });
});

describe('office profile cache', () => {
  const profile = { website: 'https://escritorio.example' } as OfficeProfile;

  it('runs one read for every listener at once and keeps the value through a failed read', async () => {
    const read = vi.fn<() => Promise<OfficeProfile>>().mockResolvedValueOnce(profile).mockRejectedValueOnce(new Error('down'));
    const cache = new OfficeProfileCache(read);
    const heard: (OfficeProfile | null)[] = [];
    cache.subscribe((value) => heard.push(value));
    cache.subscribe((value) => heard.push(value));
    await vi.waitFor(() => expect(heard).toHaveLength(2));
    expect(read).toHaveBeenCalledTimes(1);
    expect(heard).toEqual([profile, profile]);

    vi.spyOn(console, 'error').mockImplementation(() => {});
    cache.subscribe((value) => heard.push(value));
    await vi.waitFor(() => expect(heard).toHaveLength(3));
    expect(heard[2]).toBeNull();
    expect(cache.value).toBe(profile);
    expect(read).toHaveBeenCalledTimes(2);
  });

  it('tells the components watching of a saved profile, and a read begun before the save does not take it back', async () => {
    let answer: (value: OfficeProfile) => void = () => {};
    const cache = new OfficeProfileCache(() => new Promise<OfficeProfile>((resolve) => (answer = resolve)));
    const watched: OfficeProfile[] = [];
    const heard: (OfficeProfile | null)[] = [];
    const unwatch = cache.watch((value) => watched.push(value));
    cache.subscribe((value) => heard.push(value));
    const saved = { website: 'https://novo.example', logoUrl: 'https://novo.example/logo.png' } as OfficeProfile;
    cache.set(saved);
    expect(watched).toEqual([saved]);
    answer(profile);
    await vi.waitFor(() => expect(heard).toHaveLength(1));
    expect(heard).toEqual([saved]);
    expect(cache.value).toBe(saved);
    unwatch();
    cache.set(profile);
    expect(watched).toEqual([saved]);
  });
});
