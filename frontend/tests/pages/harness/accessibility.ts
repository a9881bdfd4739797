// The accessibility check of the page scenarios: axe-core, run in the page as it stands, answering the violations
// of impact "serious" or "critical" (rule, impact and the first offending elements), so a test can expect none.
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import type { Page } from 'playwright-core';

const require = createRequire(import.meta.url);
let source: string | undefined;

export interface Violation {
  id: string;
  impact: string | null;
  targets: string[];
}

export async function seriousViolations(page: Page, selector?: string): Promise<Violation[]> {
  source ??= readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ content: source });
  const found = await page.evaluate(async (within) => {
    const axe = (window as unknown as { axe: { run(context: unknown): Promise<{ violations: { id: string; impact: string | null; nodes: { target: unknown[] }[] }[] }> } }).axe;
    const result = await axe.run(within ? { include: [within] } : document);
    return result.violations.map((v) => ({ id: v.id, impact: v.impact, targets: v.nodes.slice(0, 3).map((n) => String(n.target)) }));
  }, selector ?? null);
  return found.filter((v) => v.impact === 'serious' || v.impact === 'critical');
}
