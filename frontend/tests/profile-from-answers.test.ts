import { describe, expect, it } from 'vitest';
import { profileFromAnswers } from '../main/stores/onboarding-sync';
import { defaultAnswers, type OnboardingAnswers } from '../onboarding/answers';

const answers = (over: Partial<OnboardingAnswers> | Record<string, unknown>): Record<string, unknown> => ({
  ...defaultAnswers(),
  ...over,
});

describe('profile from the questionnaire', () => {
  it('writes every answer as profile codes, in the order of the write', () => {
    const write = profileFromAnswers(
      answers({
        fullName: ' Ana Souza ',
        email: ' ana@escritorio.adv.br ',
        professionalName: 'Dra. Ana',
        oab: { number: ' 123456 ', uf: 'SP' },
        areas: ['Tributário', 'Família e Sucessões'],
        courts: ['TJSP', 'STF'],
        workspace: 'departamento',
        organizationName: 'Jurídico SA',
        organizationRole: 'Estagiário(a)',
        goals: ['jurisprudencia', 'organizar'],
        responseDetail: 'detalhadas',
        responseStyle: 'pratico',
        alwaysShowSources: false,
      }),
    );
    expect(Object.entries(write)).toEqual([
      ['completed', true],
      ['practice_areas', ['tributario', 'familia_e_sucessoes']],
      ['courts', ['TJSP', 'STF']],
      ['work_mode', 'departamento_juridico'],
      ['job_title', 'estagiario'],
      ['objectives', ['pesquisar_jurisprudencia', 'organizar_informacoes']],
      ['response_length', 'detailed'],
      ['response_style', 'practical'],
      ['full_name', 'Ana Souza'],
      ['contact_email', 'ana@escritorio.adv.br'],
      ['professional_name', 'Dra. Ana'],
      ['oab_number', '123456'],
      ['oab_state', 'SP'],
    ]);
  });

  it.each([
    ['areas already coded or repeated, unknown ones dropped', { areas: ['Civil', 'civil', 'Penal', 'Astronáutica'] }, { practice_areas: ['civil', 'penal'] }],
    ['areas compared as stored', { areas: [' Civil', 3, null] }, {}],
    ['an empty area list', { areas: [] }, {}],
    ['courts outside the list', { courts: ['TJSP', 'tjsp', 'TJRJ', 'TJSP'] }, { courts: ['TJSP'] }],
    ['working alone: no job title', { workspace: 'solo', organizationRole: 'Sócio(a)' }, { work_mode: 'sozinho' }],
    ['in a firm: the job title', { workspace: ' firma ', organizationRole: 'Sócio(a)' }, { work_mode: 'escritorio', job_title: 'socio' }],
    ['a job title that is a code', { workspace: 'escritorio', organizationRole: 'procurador' }, { work_mode: 'escritorio', job_title: 'procurador' }],
    ['managers and analysts', { workspace: 'firma', organizationRole: 'Gestor(a)' }, { work_mode: 'escritorio', job_title: 'outro' }],
    ['an unknown role', { workspace: 'firma', organizationRole: 'Diretor' }, { work_mode: 'escritorio' }],
    ['no way of working', { workspace: '', organizationRole: 'Advogado' }, {}],
    ['goals coded and repeated', { goals: ['analisar', 'analisar_processos', 'resumir_processos', 'x'] }, { objectives: ['analisar_processos', 'resumir_processos'] }],
    ['answer preferences already coded', { responseDetail: 'concise', responseStyle: ' academico ' }, { response_length: 'concise', response_style: 'academic' }],
    ['unknown answer preferences', { responseDetail: 'longas', responseStyle: 7 }, {}],
    ['an OAB number without its state', { oab: { number: '123', uf: '' } }, {}],
    ['an OAB state without its number', { oab: { number: ' ', uf: 'SP' } }, {}],
    ['blank names and e-mail', { fullName: '  ', email: '', professionalName: 3 }, {}],
  ])('%s', (_, over, expected) => {
    const base = { responseDetail: '', responseStyle: '', organizationRole: '' };
    expect(profileFromAnswers(answers({ ...base, ...over }))).toEqual({ completed: true, ...expected });
  });

  it.each([null, 'texto', 42, []])('reads %j as answers with nothing in them', (value) => {
    expect(profileFromAnswers(value)).toEqual({ completed: true });
  });

  it('never sends whether sources are always shown', () => {
    expect(JSON.stringify(profileFromAnswers(answers({ alwaysShowSources: true })))).not.toMatch(/source/i);
  });
});
