// First-run state kept per signed-in user in the origin's local storage, which every window of the program shares.
// The onboarding page writes it; the sign-in, onboarding and main pages read it.

/** + subject: "1" once the user finished the first-run questionnaire; absent before. */
export const ONBOARDING_COMPLETED_PREFIX = 'quillmora.onboarding.completed.';
/** + subject: the questionnaire's answers as JSON text. */
export const ONBOARDING_ANSWERS_PREFIX = 'quillmora.onboarding.answers.';

/**
 * True exactly when the stored flag is the text "1". Anything else — absent, "true", "01" — is false, and so is a
 * storage that cannot be read: the user then sees the questionnaire again rather than a page that fails.
 */
export function isOnboardingCompleted(subject: string, storage?: Pick<Storage, 'getItem'>): boolean {
  try {
    // Reaching window.localStorage can itself throw where storage is disabled, hence inside the try.
    return (storage ?? localStorage).getItem(ONBOARDING_COMPLETED_PREFIX + subject) === '1';
  } catch {
    return false;
  }
}
