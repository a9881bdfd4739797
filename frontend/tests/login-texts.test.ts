import { describe, expect, it } from 'vitest';
import { authErrorText, googleState, resumeAvatar } from '../login/texts';
import { FIREBASE_UNAVAILABLE, FIREBASE_UNAVAILABLE_TEXT } from '../shared/session';

describe('Firebase failures on the sign-in page', () => {
  it.each([
    ['sign-in', 'auth/invalid-credential', 'Não foi possível autenticar. Confira o e-mail e a senha.'],
    ['sign-in', 'auth/user-not-found', 'Não foi possível autenticar. Confira o e-mail e a senha.'],
    ['create', 'auth/invalid-email', 'Confira o e-mail informado.'],
    ['create', 'auth/email-already-in-use', 'Já existe uma conta com este e-mail — volte e entre com ela.'],
    ['create', 'auth/weak-password', 'A senha precisa de pelo menos 6 caracteres.'],
    ['reset', 'auth/too-many-requests', 'Muitas tentativas seguidas. Aguarde um pouco e tente de novo.'],
    ['sign-in', 'auth/network-request-failed', 'Sem resposta do Firebase. Verifique a conexão e tente de novo.'],
    // Matched by prefix, so a longer code of the same family reads the same.
    ['sign-in', 'auth/wrong-password-extra', 'Não foi possível autenticar. Confira o e-mail e a senha.'],
    ['sign-in', 'auth/operation-not-allowed', 'Não foi possível autenticar agora. Tente novamente.'],
    ['create', 'auth/operation-not-allowed', 'Não foi possível criar a conta agora. Tente novamente.'],
    ['reset', 'auth/operation-not-allowed', 'Não foi possível enviar o link agora. Tente novamente.'],
  ] as const)('%s with %s', (action, code, text) => {
    expect(authErrorText(action, { code })).toBe(text);
  });

  it('falls back for an error without a code', () => {
    expect(authErrorText('sign-in', new Error('boom'))).toBe('Não foi possível autenticar agora. Tente novamente.');
  });

  it.each(['sign-in', 'create', 'reset'] as const)('%s without a Firebase that started says why', (action) => {
    expect(authErrorText(action, new Error(FIREBASE_UNAVAILABLE))).toBe(FIREBASE_UNAVAILABLE_TEXT);
  });
});

it('makes the relay state from 16 random bytes as 32 lower-case hex digits', () => {
  expect(googleState((bytes) => bytes.map((_, i) => i * 17))).toBe('00112233445566778899aabbccddeeff');
  expect(googleState()).toMatch(/^[0-9a-f]{32}$/);
  expect(googleState()).not.toBe(googleState());
});

it.each([
  ['ana@escritorio.adv.br', 'A'],
  ['sessão sem e-mail', 'S'],
  ['1ana@x', 'Q'],
  ['élia@x', 'Q'],
])('resume avatar of %j is %j', (shown, avatar) => {
  expect(resumeAvatar(shown, 'Quillmora')).toBe(avatar);
});
