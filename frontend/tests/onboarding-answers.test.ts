import { describe, expect, it } from 'vitest';
import { answerPreview, defaultAnswers, goalBanner, nameInitials, stepError, toggled } from '../onboarding/answers';

it('keeps the stored member order and defaults of the answers record', () => {
  expect(JSON.stringify(defaultAnswers())).toBe(
    '{"fullName":"","email":"","professionalName":"","oab":{"number":"","uf":""},"areas":[],"courts":[],' +
      '"workspace":"","organizationName":"","organizationRole":"Advogado","goals":[],"responseDetail":"equilibradas",' +
      '"responseStyle":"tecnico","alwaysShowSources":true}',
  );
});

it.each([
  ['Mariana Ribeiro', 'MR'],
  ['  dra. mariana de souza ribeiro ', 'DR'],
  ['Mariana', 'M'],
  ['', ''],
])('initials of the name %j are %j', (name, initials) => {
  expect(nameInitials(name)).toBe(initials);
});

it('toggles choices keeping the order they were made in', () => {
  expect(toggled(toggled(toggled(['b'], 'a'), 'c'), 'b')).toEqual(['a', 'c']);
});

describe('step checks', () => {
  const filled = { fullName: 'Ana', email: 'a@b', oabNumber: '123', uf: 'SP', workspace: 'solo' as const };
  it.each([
    [1, { fullName: '  ' }, 'Diga como você quer ser chamado.'],
    [1, { email: 'ana.escritorio' }, 'Confirme o seu e-mail profissional.'],
    [1, { email: '' }, 'Confirme o seu e-mail profissional.'],
    [1, { email: 'qualquer@coisa' }, null],
    [2, { oabNumber: ' ' }, 'A identificação profissional é obrigatória: informe o número da OAB e a UF.'],
    [2, { uf: '' }, 'A identificação profissional é obrigatória: informe o número da OAB e a UF.'],
    [3, { workspace: '' as const }, 'Escolha como você trabalha hoje.'],
    [4, { fullName: '', email: '', oabNumber: '', uf: '', workspace: '' as const }, null],
  ])('step %d with %j', (step, change, expected) => {
    expect(stepError(step, { ...filled, ...change })).toBe(expected);
  });
});

describe('goal banner', () => {
  const text = (runs: ReturnType<typeof goalBanner>) =>
    runs?.map((run) => (run.bold ? `**${run.text}**` : run.text)).join('') ?? null;
  it.each([
    [[], ['Civil'], null],
    [['redigir'], [], 'Seu início será preparado para **redigir documentos**.'],
    [
      ['revisar', 'analisar', 'redigir'],
      ['Penal', 'Civil', 'Contratos'],
      'Seu início será preparado para **revisar documentos e analisar processos**, priorizando **Penal e Civil**.',
    ],
  ])('goals %j and areas %j', (goals, areas, expected) => {
    expect(text(goalBanner(goals, areas))).toBe(expected);
  });
});

it.each([
  ['equilibradas', 'tecnico', true, 'Vou responder de forma equilibrada, com linguagem técnica e fontes verificáveis sempre que disponíveis.'],
  ['concisas', 'pratico', false, 'Vou responder de forma concisa, com linguagem prática.'],
])('preview of %s, %s, sources %s', (detail, style, sources, expected) => {
  expect(answerPreview(detail, style, sources)).toBe(expected);
});
