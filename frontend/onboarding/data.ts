// The questionnaire's fixed lists, in the order the page shows them.

export const STEPS = [
  { name: 'Identificação', line: 'Quem é você', heading: 'Vamos começar por você.' },
  { name: 'Atuação', line: 'Seu contexto jurídico', heading: 'Onde sua prática acontece?' },
  { name: 'Escritório', line: 'Como você trabalha', heading: 'Como você trabalha hoje?' },
  { name: 'Objetivos', line: 'O que quer realizar', heading: 'O que você quer realizar com a Quilla?' },
  { name: 'Preferências', line: 'Como a Quilla responde', heading: 'Como a Quilla deve responder?' },
  { name: 'Integrações', line: 'Conecte suas ferramentas', heading: 'Traga suas ferramentas quando quiser.' },
] as const;

export const UFS = [
  'AC', 'AL', 'AP', 'AM', 'BA', 'CE', 'DF', 'ES', 'GO', 'MA', 'MT', 'MS', 'MG', 'PA',
  'PB', 'PR', 'PE', 'PI', 'RJ', 'RN', 'RS', 'RO', 'RR', 'SC', 'SP', 'SE', 'TO',
] as const;

export const AREAS = [
  'Civil', 'Empresarial', 'Contratos', 'Trabalhista', 'Tributário',
  'Família e Sucessões', 'Imobiliário', 'Consumidor', 'Societário', 'Penal',
] as const;

export const COURTS = ['TJSP', 'TRF3', 'TRT2', 'TRT15', 'STJ', 'STF', 'TST'] as const;

export type Workspace = 'solo' | 'firma' | 'departamento' | 'outro';

export const WORKSPACES: readonly { value: Workspace; title: string; line: string }[] = [
  { value: 'solo', title: 'Só eu', line: 'Prática individual' },
  { value: 'firma', title: 'Escritório', line: 'Equipe ou sociedade' },
  { value: 'departamento', title: 'Departamento jurídico', line: 'Jurídico interno' },
  { value: 'outro', title: 'Outro', line: 'Órgão ou consultoria' },
];

/** Ways of working that belong to an organisation, whose name and role the page then asks for. */
export const WORKSPACES_WITH_ORGANIZATION: readonly Workspace[] = ['firma', 'departamento'];

export const ROLES = [
  'Advogado', 'Sócio(a)', 'Associado(a)', 'Estagiário(a)', 'Gestor(a)', 'Analista jurídico', 'Outro',
] as const;

export const GOALS = [
  { value: 'analisar', title: 'Analisar processos', line: 'Encontre riscos, fatos e prazos passados', phrase: 'analisar processos' },
  { value: 'jurisprudencia', title: 'Pesquisar jurisprudência', line: 'Busque precedentes com contexto', phrase: 'pesquisar jurisprudência' },
  { value: 'redigir', title: 'Redigir documentos', line: 'Crie peças e minutas fundamentadas', phrase: 'redigir documentos' },
  { value: 'revisar', title: 'Revisar documentos', line: 'Aprimore clareza, teste e consistência', phrase: 'revisar documentos' },
  { value: 'audiencias', title: 'Preparar audiências', line: 'Organize argumentos e perguntas', phrase: 'preparar audiências' },
  { value: 'organizar', title: 'Organizar informações', line: 'Conecte conhecimento entre casos', phrase: 'organizar informações' },
] as const;

export const DETAILS = [
  { value: 'concisas', title: 'Concisas', line: 'Direto ao ponto', phrase: 'de forma concisa' },
  { value: 'equilibradas', title: 'Equilibradas', line: 'Contexto na medida', phrase: 'de forma equilibrada' },
  { value: 'detalhadas', title: 'Detalhadas', line: 'Análise aprofundada', phrase: 'de forma detalhada' },
] as const;

export const STYLES = [
  { value: 'pratico', title: 'Prático', line: 'Ações e decisões', phrase: 'com linguagem prática' },
  { value: 'tecnico', title: 'Técnico', line: 'Precisão jurídica', phrase: 'com linguagem técnica' },
  { value: 'academico', title: 'Acadêmico', line: 'Doutrina e profundidade', phrase: 'com linguagem acadêmica' },
] as const;

export const INTEGRATIONS = [
  { title: 'Certificado digital', line: 'A1, A3 ou certificado em nuvem', badge: 'Fluxo seguro e separado', button: 'Configurar' },
  { title: 'Google Workspace', line: 'Gmail, contatos e documentos', badge: 'Opcional', button: 'Conectar' },
  { title: 'Microsoft 365', line: 'Outlook, Teams e OneDrive', badge: 'Opcional', button: 'Conectar' },
  { title: 'Google Drive', line: 'Encontre e analise seus arquivos', badge: 'Opcional', button: 'Conectar' },
  { title: 'Calendário', line: 'Audiências, prazos e rotinas', badge: 'Opcional', button: 'Conectar' },
] as const;
