// The sign-in page's rules that need no page: how a Firebase failure reads, the relay's state, the resume avatar.
import { signInFailureText } from '../shared/session';

export type AuthAction = 'sign-in' | 'create' | 'reset';

// First match wins; a code is matched by its beginning, so a suffixed variant of a code reads the same.
const BY_CODE_PREFIX: readonly [readonly string[], string][] = [
  [
    ['auth/invalid-credential', 'auth/wrong-password', 'auth/user-not-found'],
    'Não foi possível autenticar. Confira o e-mail e a senha.',
  ],
  [['auth/invalid-email'], 'Confira o e-mail informado.'],
  [['auth/email-already-in-use'], 'Já existe uma conta com este e-mail — volte e entre com ela.'],
  [['auth/weak-password'], 'A senha precisa de pelo menos 6 caracteres.'],
  [['auth/too-many-requests'], 'Muitas tentativas seguidas. Aguarde um pouco e tente de novo.'],
  [['auth/network-request-failed'], 'Sem resposta do Firebase. Verifique a conexão e tente de novo.'],
];

const FALLBACK: Record<AuthAction, string> = {
  'sign-in': 'Não foi possível autenticar agora. Tente novamente.',
  create: 'Não foi possível criar a conta agora. Tente novamente.',
  reset: 'Não foi possível enviar o link agora. Tente novamente.',
};

export function authErrorText(action: AuthAction, error: unknown): string {
  const code =
    typeof error === 'object' && error !== null && typeof (error as { code?: unknown }).code === 'string'
      ? (error as { code: string }).code
      : '';
  const row = BY_CODE_PREFIX.find(([prefixes]) => prefixes.some((prefix) => code.startsWith(prefix)));
  return signInFailureText(error, row ? row[1] : FALLBACK[action]);
}

/** 16 random bytes as 32 lower-case hex digits, new for every attempt; the relay checks it. */
export function googleState(random: (bytes: Uint8Array) => Uint8Array = (b) => crypto.getRandomValues(b)): string {
  return Array.from(random(new Uint8Array(16)), (byte) => byte.toString(16).padStart(2, '0')).join('');
}

/** The first character of the shown e-mail (or its stand-in) when it is a letter A–Z, else the product's initial. */
export function resumeAvatar(shown: string, productName: string): string {
  const first = shown.charAt(0).toUpperCase();
  return /^[A-Z]$/.test(first) ? first : productName.charAt(0);
}
