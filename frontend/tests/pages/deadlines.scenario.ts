// The deadlines screen in Chromium against the fake service: urgency groups and tags, the analysis followed by
// polling that never overlaps (a slow answer holds the next question back), the start answered finished at once,
// the editor's bounds, the discard, a 400 answer that keeps the editor open, an older list read answering last after a
// newer correction, and the accessibility check.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { analysis, deadline, runAnalysis, validCnj } from './harness/fake-legal';
import { openMainPage, pauseClockSoon } from './harness/flows';
import { seriousViolations } from './harness/accessibility';
import { answersHandled, gate, holdReadAfterWrite, openAndHandled, pageTurns } from './harness/late-answers';
import { harnessForFile, openView } from './harness/legal-checks';

const POLL = { timeout: 20_000 };
const suite = harnessForFile();

const entry = (page: Page, id: string) => page.locator(`.qm-legal-entry[data-deadline="${id}"]`);
const groupOf = (page: Page, id: string) => entry(page, id).evaluate((node) => node.closest('section')?.dataset.group);

describe('groups and tags', () => {
  it('files each deadline by its days remaining and words its tag', async () => {
    const cnj = validCnj(12);
    const table: [Parameters<typeof deadline>[0], string, string][] = [
      [{ id: 'past', caseId: 'a', daysRemaining: -2 }, 'urgent', 'venceu há 2 dia(s)'],
      [{ id: 'today', caseId: 'a', daysRemaining: 0 }, 'urgent', 'vence hoje'],
      [{ id: 'seven', caseId: 'a', daysRemaining: 7 }, 'urgent', 'faltam 7 dia(s)'],
      [{ id: 'eight', caseId: 'a', daysRemaining: 8 }, 'later', 'faltam 8 dia(s)'],
      [{ id: 'no-due', caseId: 'a', daysRemaining: 5, dueDate: null, days: 15, businessDays: true }, 'urgent', '15 dias úteis'],
      [{ id: 'one-day', caseId: 'a', daysRemaining: null, days: 1, businessDays: false }, 'undeclared', '1 dias'],
      [{ id: 'no-number', caseId: 'a', daysRemaining: null, days: null }, 'undeclared', 'sem número'],
    ];
    const scenario = await openMainPage(suite.harness, {
      arrange: () => {
        suite.harness.service.state.deadlines = table.map(([seed]) => deadline({ ...seed, cnj, caseTitle: seed.id === 'one-day' ? null : 'Silva vs. Banco' }));
      },
    });
    const { page } = scenario;
    await openView(page, 'deadlines');
    await entry(page, 'past').waitFor(POLL);
    for (const [seed, group, tag] of table) {
      expect([seed.id, await groupOf(page, seed.id), await entry(page, seed.id).locator('.qm-deadline-tag').textContent()]).toEqual([
        seed.id,
        group,
        tag,
      ]);
    }
    const shown = cnj.replace(/^(\d{7})(\d{2})(\d{4})(\d)(\d{2})(\d{4})$/, '$1-$2.$3.$4.$5.$6');
    expect(await entry(page, 'past').locator('.qm-deadline-line').textContent()).toBe(
      `venceu há 2 dia(s) vencimento 2025-03-18 · Silva vs. Banco · ${shown} · publicação 2025-03-01`,
    );
    expect(await entry(page, 'no-due').locator('.qm-deadline-line').textContent()).not.toContain('vencimento');
    expect(await entry(page, 'one-day').locator('.qm-deadline-line').textContent()).toBe(
      `1 dias Processo ${shown} · ${shown} · publicação 2025-03-01`,
    );
    expect(await page.locator('.qm-deadline-group h3').allTextContents()).toEqual([
      'Urgentes (4 — vencem em até 7 dias ou já venceram)',
      'Não urgentes (1 — ainda têm folga depois disso)',
      'Sem prazo declarado (2 — a movimentação menciona prazo sem número)',
    ]);
    expect(await entry(page, 'past').locator('.qm-deadline-tag.is-urgent').count()).toBe(1);
    expect(await entry(page, 'eight').locator('.qm-deadline-description.is-clamped').count()).toBe(1);
    await entry(page, 'past').getByRole('button', { name: 'Editar' }).click();
    expect(await seriousViolations(page, '.qm-page[data-view="deadlines"]')).toEqual([]);
    await scenario.close();
  });
});

describe('analysis', () => {
  it('polls one question at a time, so a slow running answer cannot come after the finished one', async () => {
    const scenario = await openMainPage(suite.harness, {
      clock: true,
      arrange: () => {
        suite.harness.service.state.deadlines = [];
        runAnalysis(
          suite.harness.service,
          [
            analysis({ running: true, analyzed: 0 }),
            analysis({ running: true, analyzed: 4, failed: 1, detected: 2 }),
            analysis({ running: false, analyzed: 10, detected: 3, finishedAt: '2025-03-20T10:00:00Z' }),
          ],
          // The first status answer takes long: with questions sent every interval regardless, the finished answer
          // would arrive first and this "running" after it.
          [2500, 0],
        );
      },
    });
    const { page } = scenario;
    await openView(page, 'deadlines');
    await page.getByText('Nenhum prazo ainda').waitFor(POLL);
    await pauseClockSoon(page);
    const button = page.locator('.qm-deadlines-intro button');
    await button.click();
    await expect.poll(() => button.textContent(), POLL).toBe('Analisando…');
    // The status is asked at intervals counted from once the page has handled the start, a turn after it shows it.
    await pageTurns(page);
    expect(await button.isDisabled()).toBe(true);
    expect(await page.getByText('Nenhum prazo ainda').count()).toBe(0);
    const progress = page.locator('.qm-page[data-view="deadlines"] [role="status"]');
    expect(await progress.textContent()).toMatch(/^Analisando a base: 0\/10 processos consultados — 0 prazos encontrados/);

    const statusAsked = () => suite.harness.service.requestsOf('analyzeDeadlinesStatus').length;
    await page.clock.runFor(2500);
    await expect.poll(statusAsked, POLL).toBe(1);
    // Two more intervals pass while the first answer is on its way: nothing more is asked.
    await page.clock.runFor(5000);
    expect(statusAsked()).toBe(1);
    await expect.poll(() => progress.textContent(), POLL).toMatch(/^Analisando a base: 4\/10 processos consultados, 1 falharam — 2 prazos/);
    const listsBefore = suite.harness.service.requestsOf('listDeadlines').length;
    suite.harness.service.state.deadlines = [deadline({ id: 'new', caseId: 'a', daysRemaining: 3 })];
    await page.clock.runFor(2500);
    await expect.poll(() => progress.textContent(), POLL).toBe('Análise concluída: 10/10 processos lidos, 3 prazos novos.');
    expect(statusAsked()).toBe(2);
    expect(await button.textContent()).toBe('Analisar prazos');
    expect(await button.isDisabled()).toBe(false);
    await entry(page, 'new').waitFor(POLL);
    expect(suite.harness.service.requestsOf('listDeadlines').length).toBe(listsBefore + 1);

    // A start answered finished at once reloads the list and asks nothing further.
    runAnalysis(suite.harness.service, [analysis({ running: false, analyzed: 10, detected: 0, finishedAt: '2025-03-20T11:00:00Z' })]);
    await button.click();
    await expect.poll(() => suite.harness.service.requestsOf('listDeadlines').length, POLL).toBe(listsBefore + 2);
    await page.clock.runFor(10_000);
    expect(statusAsked()).toBe(2);
    expect(await progress.textContent()).toBe('Análise concluída: 10/10 processos lidos, 0 prazos novos.');
    await scenario.close();
  });
});

describe('leaving the screen', () => {
  it('asks nothing more once left, even when the start answers afterwards, and polls once on coming back', async () => {
    const service = suite.harness.service;
    const started = gate();
    const scenario = await openMainPage(suite.harness, {
      clock: true,
      arrange: () => {
        service.state.deadlines = [];
        runAnalysis(service, [analysis({ running: true, analyzed: 0 }), analysis({ running: true, analyzed: 3 })]);
        service.answer('analyzeDeadlines', async () => {
          await started.passed;
          return analysis({ running: true, analyzed: 0 });
        });
      },
    });
    const { page } = scenario;
    // Both screens are drawn once while time flows, so that moving between them needs no timer later.
    await openView(page, 'cases');
    await openView(page, 'deadlines');
    await page.getByText('Nenhum prazo ainda').waitFor(POLL);
    await pauseClockSoon(page);
    const statusAsked = () => service.requestsOf('analyzeDeadlinesStatus').length;

    // The start is answered only after the lawyer has gone to "Meus casos".
    await page.locator('.qm-deadlines-intro button').click();
    await expect.poll(() => service.requestsOf('analyzeDeadlines').length, POLL).toBe(1);
    await openView(page, 'cases');
    await openAndHandled(page, started, '/deadlines/analyze');
    await page.clock.runFor(10_000);

    // Back on the screen, a new analysis is followed by one question per interval; none came from the earlier one.
    service.answer('analyzeDeadlines', () => analysis({ running: true, analyzed: 0 }));
    await openView(page, 'deadlines');
    const button = page.locator('.qm-deadlines-intro button');
    await button.click();
    await expect.poll(() => button.textContent(), POLL).toBe('Analisando…');
    // The status is asked at intervals counted from once the page has handled the start, a turn after it shows it.
    await pageTurns(page);
    expect(statusAsked()).toBe(0);
    // Each interval's question is answered before the next interval, which would skip it while one is on its way.
    for (const asked of [1, 2]) {
      await answersHandled(page, '/deadlines/analyze/status', 1, () => page.clock.runFor(2500));
      expect(statusAsked()).toBe(asked);
    }
    await scenario.close();
  });
});

describe('editor', () => {
  it('holds the day count within 1–3650, discards on a blank field, and stays open on a 400 answer', async () => {
    const scenario = await openMainPage(suite.harness, {
      arrange: () => {
        suite.harness.service.state.deadlines = [
          deadline({ id: 'x', caseId: 'a', daysRemaining: 3, days: 15 }),
          deadline({ id: 'y', caseId: 'a', daysRemaining: 30, days: null }),
        ];
      },
    });
    const { page } = scenario;
    await openView(page, 'deadlines');
    await entry(page, 'x').getByRole('button', { name: 'Editar' }).click();
    const days = entry(page, 'x').getByLabel('Dias do prazo');
    const save = entry(page, 'x').getByRole('button', { name: 'Salvar correção' });
    expect(await days.inputValue()).toBe('15');
    for (const [typed, enabled] of [['0', false], ['3651', false], ['2.5', false], ['-3', false], ['1', true], ['3650', true], ['', true]] as const) {
      await days.fill(typed);
      expect([typed, await save.isEnabled()]).toEqual([typed, enabled]);
    }

    // Opening another editor closes this one; its own field starts empty for a deadline without a count.
    await entry(page, 'y').getByRole('button', { name: 'Editar' }).click();
    expect(await entry(page, 'x').getByLabel('Dias do prazo').count()).toBe(0);
    expect(await entry(page, 'y').getByLabel('Dias do prazo').inputValue()).toBe('');
    await entry(page, 'y').getByRole('button', { name: 'Cancelar' }).click();
    expect(await page.getByLabel('Dias do prazo').count()).toBe(0);

    // A 400 keeps the editor open with the service's message and the retry button.
    suite.harness.service.answer('editDeadline', { status: 400, body: { code: 'invalid_days', message: 'Prazo acima do permitido para este rito.' } });
    await entry(page, 'x').getByRole('button', { name: 'Editar' }).click();
    await days.fill('40');
    await save.click();
    await expect.poll(() => page.getByRole('alert').textContent(), POLL).toBe('Prazo acima do permitido para este rito.');
    expect(await days.inputValue()).toBe('40');
    expect(await page.getByRole('button', { name: 'Tentar de novo' }).count()).toBe(1);
    expect(JSON.parse(suite.harness.service.requestsOf('editDeadline')[0]?.body ?? '{}')).toEqual({ days: 40 });

    // A blank field discards through the discard operation; the editor closes and the list is read again.
    await days.fill('');
    await save.click();
    await expect.poll(() => page.getByLabel('Dias do prazo').count(), POLL).toBe(0);
    expect(suite.harness.service.requestsOf('discardDeadline').map((r) => r.path)).toEqual(['/deadlines/x/discard']);
    expect(suite.harness.service.state.deadlines.find((d) => d.id === 'x')?.state).toBe('descartado');
    expect(suite.harness.service.requestsOf('editDeadline')).toHaveLength(1);
    await scenario.close();
  });
  it('keeps the newest correction when the list read after an earlier one answers last', async () => {
    const scenario = await openMainPage(suite.harness, {
      arrange: () => (suite.harness.service.state.deadlines = [deadline({ id: 'z', caseId: 'a', daysRemaining: null, days: 10 })]),
    });
    const { page } = scenario;
    // Only the list read that follows the first correction is held back.
    const first = holdReadAfterWrite(suite.harness.service, 'listDeadlines', 'editDeadline');
    await openView(page, 'deadlines');
    const tag = entry(page, 'z').locator('.qm-deadline-tag');
    await expect.poll(() => tag.textContent(), POLL).toBe('10 dias úteis');
    const correct = async (days: string) => {
      await entry(page, 'z').getByRole('button', { name: 'Editar' }).click();
      await entry(page, 'z').getByLabel('Dias do prazo').fill(days);
      await entry(page, 'z').getByRole('button', { name: 'Salvar correção' }).click();
    };
    const read = suite.harness.service.requestsOf('listDeadlines').length;
    await correct('20');
    await expect.poll(() => suite.harness.service.requestsOf('listDeadlines').length, POLL).toBe(read + 1);
    await correct('30');
    await expect.poll(() => tag.textContent(), POLL).toBe('30 dias úteis');
    await openAndHandled(page, first(), '/deadlines');
    expect(await tag.textContent()).toBe('30 dias úteis');
    await scenario.close();
  });
});
