import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  ONBOARDING_ANSWERS_PREFIX,
  ONBOARDING_COMPLETED_PREFIX,
  isOnboardingCompleted,
} from '../shared/onboarding-state';

const stored = (entries: Record<string, string>) => ({ getItem: (key: string) => entries[key] ?? null });
const throwing = {
  getItem: () => {
    throw new DOMException('storage disabled', 'SecurityError');
  },
};

describe('isOnboardingCompleted', () => {
  it('keeps the stored key names', () => {
    expect(ONBOARDING_COMPLETED_PREFIX).toBe('quillmora.onboarding.completed.');
    expect(ONBOARDING_ANSWERS_PREFIX).toBe('quillmora.onboarding.answers.');
  });

  it.each([
    ['"1"', stored({ 'quillmora.onboarding.completed.uid-1': '1' }), true],
    ['absent', stored({}), false],
    ['"true"', stored({ 'quillmora.onboarding.completed.uid-1': 'true' }), false],
    ['"01"', stored({ 'quillmora.onboarding.completed.uid-1': '01' }), false],
    ['" 1"', stored({ 'quillmora.onboarding.completed.uid-1': ' 1' }), false],
    ['empty', stored({ 'quillmora.onboarding.completed.uid-1': '' }), false],
    ['"1" for another user', stored({ 'quillmora.onboarding.completed.uid-2': '1' }), false],
    ['"1" under the answers key', stored({ 'quillmora.onboarding.answers.uid-1': '1' }), false],
    ['unreadable storage', throwing, false],
  ])('stored value %s → %s', (_, storage, expected) => {
    expect(isOnboardingCompleted('uid-1', storage)).toBe(expected);
  });

  describe('with the page storage', () => {
    afterEach(() => {
      vi.restoreAllMocks();
      localStorage.clear();
    });

    it('reads local storage by default', () => {
      localStorage.setItem('quillmora.onboarding.completed.uid-1', '1');
      expect(isOnboardingCompleted('uid-1')).toBe(true);
      expect(isOnboardingCompleted('uid-9')).toBe(false);
    });

    it('answers false when local storage cannot even be reached', () => {
      vi.spyOn(globalThis, 'localStorage', 'get').mockImplementation(() => {
        throw new DOMException('storage disabled', 'SecurityError');
      });
      expect(() => localStorage).toThrow();
      expect(isOnboardingCompleted('uid-1')).toBe(false);
    });
  });
});
