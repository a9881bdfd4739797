// The knowledge screen in Chromium against the fakes: asking the graph, the review queue with its inspector and
// decisions (a rejection needs a reason; a finding gone from the queue answers 404), the library and publishing,
// and the screen's own failure texts, a 401 included.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { seriousViolations } from './harness/accessibility';
import { openMainPage, pauseClockSoon } from './harness/flows';
import { PagesHarness } from './harness/index';
import { gate, holdEveryRead, openAndHandled } from './harness/late-answers';

const POLL = { timeout: 20_000 };
let harness: PagesHarness;

beforeAll(async () => {
  harness = await PagesHarness.start({ pagesDir: inject('pagesDir') });
});
afterAll(async () => {
  await harness.stop();
});

const finding = (id: string, status: string, confidence: number | null, statement: string) => ({
  id,
  caseId: null,
  statement,
  status,
  verificationStatus: id === 'f-a' ? 'source_derived' : 'hypothesis',
  confidence,
  ontologyVersion: '2.1',
  graphId: `graph-${id}`,
});

async function openKnowledge(arrange: () => void = () => undefined, clock = false) {
  const scenario = await openMainPage(harness, {
    clock,
    arrange: () => {
      arrange();
      harness.service.state.findings = [
        finding('f-a', 'pending_validation', 0.876, 'O aluguel é reajustado pelo IPCA.'),
        finding('f-b', 'validated', null, 'A multa rescisória é de três aluguéis.'),
        finding('f-c', 'published', 0.5, 'O foro eleito é São Paulo.'),
      ];
    },
  });
  await scenario.page.locator('.qm-nav-item[data-view="knowledge"]').click();
  return scenario;
}

describe('knowledge', () => {
  it('reviews findings: the inspector, a rejection that needs its reason, a 404 and an approval', async () => {
    const scenario = await openKnowledge();
    const { page } = scenario;
    await page.getByRole('tab', { name: 'Revisar (2)' }).click();
    const queue = page.getByRole('region', { name: 'Revisar' });
    await queue.getByText('derivado da fonte · confiança 88% · ontologia 2.1').waitFor(POLL);
    await queue.getByText('hipótese · sem confiança declarada · ontologia 2.1').waitFor();
    expect(await page.getByText('2 itens na fila').count()).toBe(1);
    await page.getByText('Selecione um achado').waitFor();

    await page.getByRole('button', { name: /O aluguel é reajustado pelo IPCA/ }).click();
    const inspector = page.getByRole('complementary', { name: 'Inspetor de evidência' });
    await inspector.getByText('doc-x · p. 1 · 1').waitFor(POLL);
    expect(await inspector.locator('blockquote').textContent()).toBe('“multa de 10%”');
    expect(await inspector.locator('dd').allTextContents()).toEqual(['pending_validation', 'derivado da fonte', 'graph-f-a']);
    await inspector.getByText('linhagem no grafo (motor)').click();
    expect(await inspector.locator('pre').textContent()).toBe('{\n  "nodes": 1\n}');
    expect(await seriousViolations(page, '.qm-page')).toEqual([]);

    // Without a reason, "Recusar" cannot be used; spaces are no reason.
    const reject = inspector.getByRole('button', { name: 'Recusar' });
    expect(await reject.isDisabled()).toBe(true);
    await inspector.getByLabel('Motivo da recusa').fill('   ');
    expect(await reject.isDisabled()).toBe(true);
    expect(harness.service.requestsOf('rejectKnowledgeFinding')).toEqual([]);

    // A finding another lawyer already decided: the screen's own text, and the inspector stays open.
    harness.service.answer('approveKnowledgeFinding', { status: 404, body: { code: 'not_found', message: 'Achado não encontrado.' } });
    await inspector.getByRole('button', { name: 'Aprovar' }).click();
    await inspector.getByRole('alert').getByText('este item não está mais na sua fila').waitFor(POLL);

    await inspector.getByLabel('Motivo da recusa').fill('  o índice do contrato é o IGP-M  ');
    await reject.click();
    await page.getByRole('tab', { name: 'Revisar (1)' }).waitFor(POLL);
    await page.getByText('Selecione um achado').waitFor();
    const [sent] = harness.service.requestsOf('rejectKnowledgeFinding');
    expect(JSON.parse(sent?.body ?? '{}')).toEqual({ reason: 'o índice do contrato é o IGP-M' });
    expect(await queue.getByText('O aluguel é reajustado pelo IPCA.').count()).toBe(0);
    await scenario.close();
  });

  it('asks the graph, shows failures as its own texts (a 401 too) and publishes the library', async () => {
    const scenario = await openKnowledge();
    const { page } = scenario;
    const question = page.getByLabel('Pergunta');
    await page.getByText('Pergunte ao conhecimento do escritório').waitFor(POLL);
    await question.fill('  ok ');
    await question.press('Enter');
    await page.getByText('escreva a pergunta com pelo menos três caracteres').waitFor();
    expect(harness.service.requestsOf('knowledgeAsk')).toEqual([]);

    await question.fill('multa');
    await page.getByRole('button', { name: 'Perguntar' }).click();
    await page.getByText('Resposta sobre: multa').waitFor(POLL);
    expect(await page.getByRole('article', { name: 'Resposta' }).locator('li').allTextContents()).toEqual(['Documento 1']);

    const cases: [number, unknown, string][] = [
      [401, { code: 'unauthenticated', message: 'Sessão inválida.' }, 'Sessão inválida.'],
      [404, { code: 'not_found', message: 'Nada.' }, 'este item não está mais na sua fila'],
      [503, { code: 'graph_down', message: 'O grafo está fora do ar.' }, 'O grafo está fora do ar.'],
    ];
    for (const [status, body, text] of cases) {
      harness.service.answer('knowledgeAsk', { status, body });
      await page.getByRole('button', { name: 'Perguntar' }).click();
      await page.getByRole('alert').getByText(text, { exact: true }).waitFor(POLL);
    }
    expect(scenario.consoleErrors.filter((line) => line.startsWith('knowledge question failed'))).toHaveLength(cases.length);
    // The knowledge screen does not end the session on a 401.
    expect(await page.locator('.qm-shell').count()).toBe(1);

    harness.service.state.findings.push(finding('f-d', 'approved', 0.9, 'O fiador renunciou ao benefício de ordem.'));
    await page.getByRole('tab', { name: 'Biblioteca' }).click();
    await page.getByText('aprovado, aguardando publicação · hipótese').waitFor(POLL);
    await page.getByRole('button', { name: 'Publicar aprovados' }).click();
    await page.getByText(/^Publicação pub-new-\d+ \(1 itens\) — acompanhe o estado na fila do worker\.$/).waitFor(POLL);
    await expect.poll(() => page.getByText('publicado · hipótese').count(), POLL).toBe(2);
    expect(await seriousViolations(page, '.qm-page')).toEqual([]);
    await scenario.close();
  });

  it('keeps the finding opened and what a decision or a publication changed when earlier answers come last', async () => {
    const service = harness.service;
    const normally = <K extends 'knowledgeOverview' | 'knowledgeFindings'>(name: K) =>
      service.answer(name, (request) => service.state.handlers[name](request as never) as never);
    let firstCount = gate();
    const scenario = await openKnowledge(() => (firstCount = holdEveryRead(service, 'knowledgeOverview')), true);
    const { page } = scenario;
    // The held answers stay within the requests' time limits however slow the machine.
    await pauseClockSoon(page);
    await expect.poll(() => service.requestsOf('knowledgeOverview').length, POLL).toBeGreaterThan(0);
    normally('knowledgeOverview');
    const countsHeld = service.requestsOf('knowledgeOverview').length;

    // A finding opened while the decision on another is on its way stays open when that decision answers.
    const approval = gate();
    service.answer('approveKnowledgeFinding', async (request) => {
      await approval.passed;
      return service.state.handlers.approveKnowledgeFinding(request);
    });
    await page.getByRole('tab', { name: /^Revisar/ }).click();
    const queue = page.getByRole('region', { name: 'Revisar' });
    const inspector = page.getByRole('complementary', { name: 'Inspetor de evidência' });
    await queue.getByRole('button', { name: /O aluguel é reajustado pelo IPCA/ }).click();
    await inspector.getByRole('button', { name: 'Aprovar' }).click();
    await queue.getByRole('button', { name: /A multa rescisória/ }).click();
    await openAndHandled(page, approval, '/knowledge/findings/f-a/approve');
    await expect.poll(() => queue.getByRole('button', { name: /O aluguel é reajustado pelo IPCA/ }).count(), POLL).toBe(0);
    await page.getByRole('tab', { name: 'Revisar (1)' }).waitFor(POLL);
    expect(await inspector.getByRole('heading').textContent()).toBe('A multa rescisória é de três aluguéis.');

    // The count read on entry answers after the one that followed the decision.
    await openAndHandled(page, firstCount, '/knowledge/overview', countsHeld);
    expect(await page.getByRole('tab', { name: 'Revisar (1)' }).count()).toBe(1);

    // The library's first read answers after the publication's.
    const libraryBefore = service.requestsOf('knowledgeFindings').length;
    const firstLibrary = holdEveryRead(service, 'knowledgeFindings');
    await page.getByRole('tab', { name: 'Biblioteca' }).click();
    await expect.poll(() => service.requestsOf('knowledgeFindings').length, POLL).toBeGreaterThan(libraryBefore);
    normally('knowledgeFindings');
    const libraryHeld = service.requestsOf('knowledgeFindings').length - libraryBefore;
    await page.getByRole('button', { name: 'Publicar aprovados' }).click();
    await expect.poll(() => page.getByText('publicado · ', { exact: false }).count(), POLL).toBe(2);
    await openAndHandled(page, firstLibrary, '/knowledge/findings', libraryHeld);
    expect(await page.getByText('aprovado, aguardando publicação', { exact: false }).count()).toBe(0);
    expect(await page.getByText('publicado · ', { exact: false }).count()).toBe(2);
    await scenario.close();
  });
});

describe('knowledge as the service may send it', () => {
  it('reviews and publishes findings whose ids are numbers, without a graph id or a canonical record', async () => {
    const service = harness.service;
    const scenario = await openKnowledge(() => {
      service
        .sendsAs('knowledgeFindings', ({ items, total }) => ({
          items: items.map((f) => ({ ...f, id: Number(f.id.replace(/\D/g, '')) || f.id, graphId: null })),
          total,
        }))
        .sendsAs('knowledgeProvenance', ({ graph }) => ({ graph }))
        .sendsAs('publishKnowledge', ({ itemCount }) => ({ id: 12, itemCount }));
    });
    service.state.findings.push({ ...finding('9', 'pending_validation', null, 'O prazo de defesa é de 15 dias.'), graphId: 'x' });
    const { page } = scenario;
    await page.getByRole('tab', { name: /^Revisar/ }).click();
    const queue = page.getByRole('region', { name: 'Revisar' });
    await queue.getByRole('button', { name: /O prazo de defesa é de 15 dias/ }).click();
    const inspector = page.getByRole('complementary', { name: 'Inspetor de evidência' });
    await inspector.getByText('linhagem no grafo (motor)').waitFor(POLL);
    expect(await inspector.locator('dd').allTextContents()).toEqual(['pending_validation', 'hipótese', '—']);
    expect(await inspector.locator('.qm-kn-evidence').count()).toBe(0);
    await inspector.getByRole('button', { name: 'Aprovar' }).click();
    await expect.poll(() => queue.getByRole('button', { name: /O prazo de defesa/ }).count(), POLL).toBe(0);
    expect(service.requestsOf('approveKnowledgeFinding').map((r) => r.path)).toEqual(['/knowledge/findings/9/approve']);

    await page.getByRole('tab', { name: 'Biblioteca' }).click();
    await page.getByText('aprovado, aguardando publicação · hipótese').waitFor(POLL);
    await page.getByRole('button', { name: 'Publicar aprovados' }).click();
    await page.getByText('Publicação 12 (1 itens) — acompanhe o estado na fila do worker.').waitFor(POLL);
    await scenario.close();
  });
});
