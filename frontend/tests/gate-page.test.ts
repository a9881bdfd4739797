import { describe, expect, it } from 'vitest';
import gateHtml from '../gate.html?raw';

const page = new DOMParser().parseFromString(gateHtml, 'text/html');

function node(selector: string): Element {
  const found = page.querySelector(selector);
  if (!found) throw new Error(`gate.html has no ${selector}`);
  return found;
}

/** Text as a reader sees it: runs of layout whitespace in the markup count as one space. */
const shown = (selector: string) => (node(selector).textContent ?? '').replace(/\s+/g, ' ').trim();

describe('gate.html as written', () => {
  it.each([
    ['title', 'Quillmora — Gate do desktop'],
    ['.gate-header h1', 'Quillmora'],
    ['.gate-subtitle', 'Fundação — shell autenticado lendo uma linha do domínio'],
    ['#session-heading', 'Sessão'],
    ['#session-summary', 'Sem sessão.'],
    ['label:has(#email)', 'E-mail'],
    ['label:has(#password)', 'Senha'],
    ['#sign-in', 'Entrar'],
    ['#sign-in-anonymous', 'Entrar anonimamente'],
    ['#sign-out', 'Sair'],
    ['#organization-heading', 'Dado do domínio'],
    ['#organization-status', '—'],
    ['#organization-reload', 'Recarregar'],
    ['#lookup-heading', 'Consulta de processo'],
    ['label:has(#cnj)', 'Número CNJ'],
    ['#lookup', 'Consultar'],
    ['#lookup-status', 'Entre para consultar um processo pelo número CNJ.'],
    ['#probes-heading', 'Gate do desktop'],
    ['#overlay-close', 'Fechar overlay'],
    ['#partials h3', 'Resultados parciais (transcrição em fluxo)'],
    ['#bridge-start', 'Subir ponte'],
    ['#bridge-register', 'Registrar no Chrome/Edge'],
    ['#bridge-stop', 'Derrubar ponte'],
  ])('%s reads %s', (selector, text) => {
    expect(shown(selector)).toBe(text);
  });

  it('labels the organisation row and the case in order', () => {
    expect([...page.querySelectorAll('#organization dt')].map((dt) => dt.textContent)).toEqual([
      'Organização',
      'Id',
      'Organização (tenant)',
      'Criado por',
    ]);
    expect([...page.querySelectorAll('#process dt, #process h3')].map((dt) => dt.textContent)).toEqual([
      'Processo',
      'Tribunal',
      'Unidade de origem',
      'Estado',
      'Polo ativo',
      'Polo passivo',
      'Última movimentação',
      'Movimentações',
      'Partes',
      'Movimentações',
    ]);
    const cnj = node('#cnj');
    expect([cnj.getAttribute('inputmode'), cnj.getAttribute('placeholder')]).toEqual([
      'numeric',
      '0000000-00.0000.0.00.0000',
    ]);
  });

  it('names the probe audio folder inside the introduction, character for character', () => {
    node('#probe-dir').textContent = 'C:\\src\\app/data/gate-audio';
    expect(node('#probe-intro').textContent).toBe(
      'Sondagens de viabilidade nas plataformas alvo (macOS e Windows). Cada sondagem grava um registro com desfecho e evidência; o áudio capturado fica só nesta máquina, em C:\\src\\app/data/gate-audio — nada sai daqui.',
    );
  });

  it('starts with the overlay button, the partials and the result hidden, and the list ordered', () => {
    expect(['#overlay-close', '#partials', '#process', '#organization', '#sign-out'].map((s) => node(s).hasAttribute('hidden'))).toEqual([
      true,
      true,
      true,
      true,
      true,
    ]);
    expect(node('#partial-list').tagName).toBe('OL');
  });
});
