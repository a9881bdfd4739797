import { describe, expect, it } from 'vitest';
import { ServiceError } from '../gate/service';
import {
  formatCnj,
  formatDate,
  lookupFailureMessage,
  outcomeLine,
  partialLine,
  partyDetails,
  texts,
  type ProbeReport,
} from '../gate/texts';

describe('process display', () => {
  it.each([
    ['00012345620248260100', '0001234-56.2024.8.26.0100'],
    ['50000012320234047000', '5000001-23.2023.4.04.7000'],
    ['0001234-56.2024.8.26.0100', '0001234-56.2024.8.26.0100'],
    ['123', '123'],
    [null, '—'],
  ])('CNJ %s reads %s', (cnj, shown) => {
    expect(formatCnj(cnj)).toBe(shown);
  });

  it.each([
    ['2024-03-07', '07/03/2024'],
    ['2024-03-07T10:00:00Z', '2024-03-07T10:00:00Z'],
    ['ontem', 'ontem'],
    [null, '—'],
  ])('date %s reads %s', (date, shown) => {
    expect(formatDate(date)).toBe(shown);
  });

  it.each([
    [
      'document, roles and lawyers',
      {
        name: 'Maria',
        document: '123.456.789-00',
        roles: [
          { label: 'Autora', pole: 'ATIVO' },
          { label: 'Reconvinda', pole: 'PASSIVO' },
        ],
        lawyers: ['Dr. A', 'Dra. B'],
      },
      ' — 123.456.789-00, Autora (polo ativo), Reconvinda (polo passivo) · Advogados: Dr. A, Dra. B',
    ],
    [
      'a role of another pole, no document, no lawyers',
      { name: 'MP', document: null, roles: [{ label: 'Fiscal da lei', pole: 'NEUTRO' }], lawyers: [] },
      ' — Fiscal da lei (neutro)',
    ],
    ['nothing but a name', { name: 'X', document: null, roles: [], lawyers: null }, ' — '],
    ['lawyers only', { name: 'X', document: '', roles: null, lawyers: ['Dr. C'] }, ' —  · Advogados: Dr. C'],
  ])('a party with %s', (_, party, details) => {
    expect(partyDetails(party)).toBe(details);
  });
});

describe('lookupFailureMessage', () => {
  const rateLimited = 'Muitas consultas em sequência. Aguarde um momento e tente de novo.';
  it.each([
    [new ServiceError(422, 'http_422', 'HTTP 422'), 'Número CNJ inválido. Confira os 20 dígitos do processo.'],
    [new ServiceError(400, 'invalid_cnj', 'x'), 'Número CNJ inválido. Confira os 20 dígitos do processo.'],
    [new ServiceError(404, 'http_404', 'HTTP 404'), 'Processo não encontrado na fonte de dados.'],
    [new ServiceError(429, 'http_429', 'HTTP 429'), rateLimited],
    [new ServiceError(500, 'provider_rate_limited', 'x'), rateLimited],
    [
      new ServiceError(502, 'http_502', 'HTTP 502'),
      'A fonte de processos está indisponível agora. Tente novamente mais tarde.',
    ],
    // The first row that matches wins, by status or by code.
    [new ServiceError(404, 'provider_unavailable', 'x'), 'Processo não encontrado na fonte de dados.'],
    [new ServiceError(500, 'http_500', 'HTTP 500'), 'Não foi possível consultar o processo. Verifique a API e a rede.'],
    [new TypeError('Failed to fetch'), 'Não foi possível falar com o serviço. Verifique a API e a rede.'],
  ])('%o → %s', (error, message) => {
    expect(lookupFailureMessage(error)).toBe(message);
  });
});

describe('probe texts', () => {
  const report = (outcome: string): ProbeReport => ({
    platform: 'other',
    capability: 'microphone',
    outcome,
    evidence: 'e',
    audioPath: null,
    recordedAt: '2026-12-14T08:00:00Z',
  });

  it.each([
    ['worked', 'Funcionou · other · 2026-12-14T08:00:00Z', 'funcionou'],
    ['did_not_work', 'Não funcionou · other · 2026-12-14T08:00:00Z', 'não funcionou'],
  ])('a report that %s', (outcome, line, word) => {
    expect(outcomeLine(report(outcome))).toBe(line);
    expect(texts.statusReport('Áudio do Sistema', outcome === 'worked')).toBe(
      `Sondagem de áudio do sistema: ${word} — registro gravado em data/gate-audio/records.jsonl.`,
    );
  });

  it.each([
    [{ index: 3, latencyMs: 42, windowClosedAtMs: 1_000, text: 'bom dia' }, '3 · motor 42 ms · chegou à tela 250 ms · bom dia'],
    [{ index: 0, latencyMs: 7, windowClosedAtMs: 0, text: '' }, '0 · motor 7 ms · '],
    [{ index: 1, latencyMs: 7, windowClosedAtMs: -5, text: 'x' }, '1 · motor 7 ms · x'],
  ])('partial %j reads %s', (partial, line) => {
    expect(partialLine(partial, 1_250)).toBe(line);
  });
});
