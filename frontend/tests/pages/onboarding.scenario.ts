// The first-run questionnaire in Chromium, with a user signed in through the sign-in page and the fake auth.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, expect, inject, it } from 'vitest';
import { PagesHarness } from './harness';
import { MAIN_WINDOW_BRIDGE, signInThroughLoginPage } from './harness/flows';

let harness: PagesHarness;
beforeAll(async () => {
  harness = await PagesHarness.start({ pagesDir: inject('pagesDir') });
});
afterAll(() => harness?.stop());

const EMAIL = 'ana@escritorio.adv.br';
const status = (page: Page) => page.locator('#status');
const next = (page: Page) => page.locator('#next');

async function expectStep(page: Page, n: number, name: string): Promise<void> {
  await expect.poll(() => page.locator('#progress-count').textContent()).toBe(`Etapa ${n} de 6`);
  expect(await page.locator('#progress-name').textContent()).toBe(name);
  expect(await page.locator(`.onboarding-step[data-step="${n}"]`).isVisible()).toBe(true);
}

async function expectRefusal(page: Page, text: string, step: number): Promise<void> {
  await next(page).click();
  await expect.poll(() => status(page).textContent()).toBe(text);
  expect(await status(page).getAttribute('class')).toContain('access-error');
  expect(await page.locator('#progress-count').textContent()).toBe(`Etapa ${step} de 6`);
}

it('sends away a visitor without a session, and a user who already finished', async () => {
  const s = await harness.scenario({
    bridge: MAIN_WINDOW_BRIDGE,
    storage: { 'quillmora.onboarding.completed.uid-ana': '1' },
  });
  harness.auth.addAccount(EMAIL, 'segredo-forte', 'uid-ana');
  await s.goto('onboarding.html');
  await s.page.waitForURL('**/login.html');
  await signInThroughLoginPage(harness, s, EMAIL, 'segredo-forte');
  expect(s.path()).toBe('/index.html');
  await s.goto('onboarding.html');
  await s.page.waitForURL('**/index.html');
  await s.close();
});

it('walks the six steps with their checks, survives a failed save and stores the answers', async () => {
  const s = await harness.scenario({ bridge: MAIN_WINDOW_BRIDGE, clock: true });
  harness.auth.addAccount(EMAIL, 'segredo-forte', 'uid-ana');
  await signInThroughLoginPage(harness, s, EMAIL, 'segredo-forte');
  const { page } = s;
  expect(await page.title()).toBe('Quillmora — Configuração inicial');
  // From here on only the test moves time, so a slow machine cannot clear a message before it is read.
  await page.clock.pauseAt(Date.now() + 60_000);

  // Step 1: the e-mail comes from the session, the avatar from the session until a name is typed.
  await expectStep(page, 1, 'Identificação');
  expect(await page.locator('#back').isHidden()).toBe(true);
  expect(await page.locator('#hint').textContent()).toBe('Leva cerca de 2 minutos');
  expect(await page.locator('#email').inputValue()).toBe(EMAIL);
  expect(await page.locator('#avatar').textContent()).toBe('AN');
  await expectRefusal(page, 'Diga como você quer ser chamado.', 1);
  // Every message clears itself 4 s after it was last shown: a newer one restarts the wait.
  await page.clock.fastForward(3000);
  await expectRefusal(page, 'Diga como você quer ser chamado.', 1);
  await page.clock.fastForward(2000);
  expect(await status(page).textContent()).toBe('Diga como você quer ser chamado.');
  await page.clock.fastForward(2000);
  await expect.poll(() => status(page).textContent()).toBe('');
  await page.locator('#professional-name').fill('Dra. Mariana Ribeiro');
  expect(await page.locator('#avatar').textContent()).toBe('DR');
  await page.locator('#full-name').fill('  Mariana de Souza Ribeiro ');
  expect(await page.locator('#avatar').textContent()).toBe('MR');
  await page.locator('#email').fill('mariana.escritorio');
  await expectRefusal(page, 'Confirme o seu e-mail profissional.', 1);
  await page.locator('#email').fill(' mariana@x ');
  await page.locator('#photo').setInputFiles({ name: 'grande.png', mimeType: 'image/png', buffer: Buffer.alloc(5 * 1024 * 1024 + 1) });
  await expect.poll(() => status(page).textContent()).toBe('A foto precisa ter até 5 MB.');
  expect(await page.locator('#photo').inputValue()).toBe('');
  await page.locator('#photo').setInputFiles({ name: 'foto.png', mimeType: 'image/png', buffer: Buffer.alloc(5 * 1024 * 1024) });
  await expect
    .poll(() => status(page).textContent())
    .toBe('A foto fica neste dispositivo por enquanto — o envio chega em uma próxima atualização.');
  expect(await page.locator('#avatar img').count()).toBe(1);
  await next(page).click();

  // Step 2: the registration is required of everyone; chips keep the order they were chosen in.
  await expectStep(page, 2, 'Atuação');
  expect(await page.locator('#back').isVisible()).toBe(true);
  await expectRefusal(page, 'A identificação profissional é obrigatória: informe o número da OAB e a UF.', 2);
  await page.locator('#oab-number').fill(' 123.456 ');
  await expectRefusal(page, 'A identificação profissional é obrigatória: informe o número da OAB e a UF.', 2);
  await page.locator('#oab-uf').selectOption('SP');
  expect(await page.locator('#oab-preview').textContent()).toBe('OAB: 123.456 / SP');
  for (const area of ['Penal', 'Civil', 'Contratos', 'Trabalhista']) await page.getByRole('button', { name: area, exact: true }).click();
  await page.getByRole('button', { name: 'Trabalhista', exact: true }).click();
  expect(await page.locator('#area-count').textContent()).toBe('3 selecionadas');
  await page.getByRole('button', { name: 'TRT2', exact: true }).click();
  await page.getByRole('button', { name: 'TJSP', exact: true }).click();
  await next(page).click();

  // Step 3: the organisation block shows for a firm, and its name is kept after switching to "solo".
  await expectStep(page, 3, 'Escritório');
  await expectRefusal(page, 'Escolha como você trabalha hoje.', 3);
  await page.getByRole('button', { name: /Escritório/ }).click();
  expect(await page.locator('#organization').isVisible()).toBe(true);
  expect(await page.locator('#organization-avatar').textContent()).toBe('ES');
  await page.locator('#organization-name').fill('Almeida & Martins');
  expect(await page.locator('#organization-avatar').textContent()).toBe('AM');
  await page.locator('#organization-role').selectOption('Sócio(a)');
  await page.getByRole('button', { name: /Só eu/ }).click();
  expect(await page.locator('#organization').isHidden()).toBe(true);
  await next(page).click();

  // Step 4: the banner names the first two goals and areas in the order chosen, and hides with no goal.
  await expectStep(page, 4, 'Objetivos');
  expect(await page.locator('#goal-banner').isHidden()).toBe(true);
  for (const goal of ['Revisar documentos', 'Analisar processos', 'Redigir documentos']) {
    await page.getByRole('button', { name: new RegExp(goal) }).click();
  }
  expect(await page.locator('#goal-banner-text').textContent()).toBe(
    'Seu início será preparado para revisar documentos e analisar processos, priorizando Penal e Civil.',
  );
  expect(await page.locator('#goal-banner-text strong').allTextContents()).toEqual([
    'revisar documentos e analisar processos',
    'Penal e Civil',
  ]);
  for (const goal of ['Revisar documentos', 'Analisar processos', 'Redigir documentos']) {
    await page.getByRole('button', { name: new RegExp(goal) }).click();
  }
  expect(await page.locator('#goal-banner').isHidden()).toBe(true);
  await page.getByRole('button', { name: /Redigir documentos/ }).click();
  await page.getByRole('button', { name: /Preparar audiências/ }).click();
  await next(page).click();

  // Step 5: the preview follows the choices and the sources switch.
  await expectStep(page, 5, 'Preferências');
  expect(await page.locator('#preview').textContent()).toBe(
    'Vou responder de forma equilibrada, com linguagem técnica e fontes verificáveis sempre que disponíveis.',
  );
  await page.getByRole('radio', { name: /Concisas/ }).click();
  await page.getByRole('radio', { name: /Acadêmico/ }).click();
  await page.locator('#sources').uncheck();
  expect(await page.locator('#preview').textContent()).toBe('Vou responder de forma concisa, com linguagem acadêmica.');
  await next(page).click();

  // Step 6: nothing to connect yet; "Voltar" keeps what was taken.
  await expectStep(page, 6, 'Integrações');
  expect(await page.locator('#hint').textContent()).toBe('Você pode configurar tudo isso depois.');
  expect(await next(page).textContent()).toBe('Entrar no Quillmora');
  await page.locator('.onboarding-integration', { hasText: 'Google Drive' }).getByRole('button', { name: 'Conectar' }).click();
  await expect
    .poll(() => status(page).textContent())
    .toBe('Google Drive chega em uma próxima atualização do piloto — nada é obrigatório aqui.');
  await page.locator('#back').click();
  await expectStep(page, 5, 'Preferências');
  expect(await page.locator('#preview').textContent()).toBe('Vou responder de forma concisa, com linguagem acadêmica.');
  await next(page).click();
  await expectStep(page, 6, 'Integrações');

  // A storage that refuses the write: an error line, and the page stays on the last step, still usable.
  await page.evaluate(() => {
    const original = Storage.prototype.setItem;
    (window as unknown as { __restoreSetItem: () => void }).__restoreSetItem = () => {
      Storage.prototype.setItem = original;
    };
    Storage.prototype.setItem = function refuse(key: string, value: string) {
      if (key.startsWith('quillmora.onboarding.')) throw new DOMException('quota exceeded', 'QuotaExceededError');
      original.call(this, key, value);
    };
  });
  await expectRefusal(page, 'Não foi possível salvar as respostas neste dispositivo. Tente novamente.', 6);
  expect(s.consoleErrors.some((line) => line.startsWith('onboarding answers not stored'))).toBe(true);
  await page.evaluate(() => (window as unknown as { __restoreSetItem: () => void }).__restoreSetItem());

  await next(page).click();
  await page.waitForURL('**/index.html');
  const stored = await page.evaluate(() => ({
    answers: localStorage.getItem('quillmora.onboarding.answers.uid-ana'),
    completed: localStorage.getItem('quillmora.onboarding.completed.uid-ana'),
  }));
  expect(stored.completed).toBe('1');
  expect(stored.answers).toBe(
    JSON.stringify({
      fullName: 'Mariana de Souza Ribeiro',
      email: 'mariana@x',
      professionalName: 'Dra. Mariana Ribeiro',
      oab: { number: '123.456', uf: 'SP' },
      areas: ['Penal', 'Civil', 'Contratos'],
      courts: ['TRT2', 'TJSP'],
      workspace: 'solo',
      organizationName: 'Almeida & Martins',
      organizationRole: 'Sócio(a)',
      goals: ['redigir', 'audiencias'],
      responseDetail: 'concisas',
      responseStyle: 'academico',
      alwaysShowSources: false,
    }),
  );
  await s.close();
});
