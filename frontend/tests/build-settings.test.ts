import { describe, expect, it, vi } from 'vitest';
import {
  DEFAULT_API_BASE_URL,
  missingFirebaseSettings,
  readDevelopmentSettings,
  readReleaseSettings,
  type DevelopmentEnv,
  type DevelopmentSettings,
} from '../shared/build-settings';
import { buildLabel, keepFormsInPage, replacePage } from '../shared/session';

describe('release settings', () => {
  it.each([
    [undefined, DEFAULT_API_BASE_URL],
    ['', DEFAULT_API_BASE_URL],
    ['   ', DEFAULT_API_BASE_URL],
    ['https://api.quillmora.example', 'https://api.quillmora.example'],
    [' https://api.quillmora.example/v1// ', 'https://api.quillmora.example/v1'],
  ])('service address %j → %j', (given, expected) => {
    expect(readReleaseSettings({ VITE_QM_API_BASE_URL: given }).apiBaseUrl).toBe(expected);
  });

  it('reads the source revision and the Firebase web configuration, with the default database id', () => {
    const settings = readReleaseSettings({
      VITE_QM_SOURCE_REVISION: ' 3f9c2ab81d ',
      VITE_QM_FIREBASE_API_KEY: 'key',
      VITE_QM_FIREBASE_PROJECT_ID: 'quillmora-prod',
    });
    expect(settings.sourceRevision).toBe('3f9c2ab81d');
    expect(settings.firebase).toEqual({
      apiKey: 'key',
      authDomain: '',
      projectId: 'quillmora-prod',
      appId: '',
      firestoreDatabaseId: '(default)',
      storageBucket: '',
      messagingSenderId: '',
      measurementId: '',
    });
  });
});

describe('required Firebase settings', () => {
  it.each<[string, Record<string, string>, string[]]>([
    ['none set', {}, ['VITE_QM_FIREBASE_API_KEY', 'VITE_QM_FIREBASE_AUTH_DOMAIN', 'VITE_QM_FIREBASE_PROJECT_ID']],
    [
      'only the optional ones',
      { VITE_QM_FIREBASE_APP_ID: '1:2:web:3', VITE_QM_FIREBASE_STORAGE_BUCKET: 'b', VITE_QM_FIREBASE_MEASUREMENT_ID: 'G-1' },
      ['VITE_QM_FIREBASE_API_KEY', 'VITE_QM_FIREBASE_AUTH_DOMAIN', 'VITE_QM_FIREBASE_PROJECT_ID'],
    ],
    ['a blank domain', { VITE_QM_FIREBASE_API_KEY: 'k', VITE_QM_FIREBASE_AUTH_DOMAIN: '  ', VITE_QM_FIREBASE_PROJECT_ID: 'p' }, ['VITE_QM_FIREBASE_AUTH_DOMAIN']],
    ['the three required', { VITE_QM_FIREBASE_API_KEY: 'k', VITE_QM_FIREBASE_AUTH_DOMAIN: 'd', VITE_QM_FIREBASE_PROJECT_ID: 'p' }, []],
  ])('%s', (_, env, missing) => {
    expect(missingFirebaseSettings(readReleaseSettings(env).firebase)).toEqual(missing);
  });
});

describe('development settings', () => {
  it.each<[string, DevelopmentEnv, DevelopmentSettings]>([
    ['nothing set', {}, { devAuth: { enabled: false, userId: 'dev-user', organizationId: null }, authEmulatorUrl: null }],
    [
      'the switch exactly "true"',
      { VITE_QM_DEV_AUTH: 'true', VITE_QM_DEV_USER_ID: ' ana ', VITE_QM_DEV_ORGANIZATION_ID: ' org-1 ' },
      { devAuth: { enabled: true, userId: 'ana', organizationId: 'org-1' }, authEmulatorUrl: null },
    ],
    [
      'the switch "1"',
      { VITE_QM_DEV_AUTH: '1' },
      { devAuth: { enabled: false, userId: 'dev-user', organizationId: null }, authEmulatorUrl: null },
    ],
    [
      'the switch "TRUE" and blank ids',
      { VITE_QM_DEV_AUTH: 'TRUE', VITE_QM_DEV_USER_ID: '  ', VITE_QM_DEV_ORGANIZATION_ID: '' },
      { devAuth: { enabled: false, userId: 'dev-user', organizationId: null }, authEmulatorUrl: null },
    ],
    [
      'an emulator address',
      { VITE_QM_AUTH_EMULATOR_URL: 'http://127.0.0.1:9099' },
      { devAuth: { enabled: false, userId: 'dev-user', organizationId: null }, authEmulatorUrl: 'http://127.0.0.1:9099' },
    ],
  ])('%s', (_, env, expected) => {
    expect(readDevelopmentSettings(env)).toEqual(expected);
  });
});

describe('session helpers', () => {
  it.each([
    ['1.4.0', '3f9c2ab81d0e', 'Versão 1.4.0 · build 3f9c2ab'],
    ['1.4.0', 'abc', 'Versão 1.4.0 · build abc'],
    ['1.4.0', '', 'Versão 1.4.0'],
  ])('build label of %s at %j is %j', (version, revision, label) => {
    expect(buildLabel(version, revision)).toBe(label);
  });

  it("never lets the browser send a form, whatever the form's own handler does", () => {
    document.body.innerHTML = '<form id="f"><button type="submit">Entrar</button></form>';
    const form = document.getElementById('f') as HTMLFormElement;
    // A handler that leaves before preventing the default: the browser would reload the page.
    form.addEventListener('submit', () => {});
    const submit = () => {
      const event = new Event('submit', { bubbles: true, cancelable: true });
      form.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(submit()).toBe(false);
    keepFormsInPage(document);
    expect(submit()).toBe(true);
  });

  it('moves pages by replacing, never by adding history', () => {
    const location = { replace: vi.fn() };
    replacePage('onboarding.html', location);
    expect(location.replace).toHaveBeenCalledWith('onboarding.html');
  });
});
