// The first-run wizard's one field and two actions, apart from its card: the name, the error line and the busy
// state a card shows, and the profile writes behind "Continuar" and "Sair do onboarding".
import { createStore, type StoreApi } from 'zustand/vanilla';
import { serviceMessageOr } from '../../shared/service-request';
import type { ProfileStoreState } from './profile-store';

export const WIZARD_TEXTS = {
  eyebrow: 'Configuração inicial',
  heading: 'Vamos começar por você.',
  intro: 'Essas informações identificam sua conta e personalizam sua experiência no Quillmora.',
  field: 'Nome completo',
  placeholder: 'Como você quer ser chamado?',
  note: 'Seus dados cadastrais não são usados para treinar modelos públicos.',
  continue: 'Continuar',
  continueBusy: 'Salvando…',
  exit: 'Sair do onboarding',
  busy: 'Salvando o seu perfil…',
  nameMissing: 'Informe o seu nome completo para continuar.',
  failed: 'Não foi possível salvar agora. Tente de novo.',
} as const;

export interface FirstRunWizardState {
  name: string;
  error: string | null;
  /** A write is running: both buttons are disabled. */
  busy: boolean;
  /** Editing the name clears the error. */
  setName(name: string): void;
  /** "Continuar": completes the profile with the name. */
  submit(): Promise<void>;
  /** "Sair do onboarding": dismisses the profile, keeping the name when one was typed. */
  exit(): Promise<void>;
}

export type FirstRunWizard = StoreApi<FirstRunWizardState>;

/** The wizard over the profile store; `initialName` is the profile's full name, when it has one. */
export function createFirstRunWizard(
  profile: () => Pick<ProfileStoreState, 'save' | 'dismiss'>,
  initialName = '',
): FirstRunWizard {
  return createStore<FirstRunWizardState>()((set, get) => {
    const run = async (write: () => Promise<void>): Promise<void> => {
      if (get().busy) return;
      set({ busy: true, error: null });
      try {
        // On success the profile store's wizard rule closes the wizard.
        await write();
      } catch (error) {
        set({ error: serviceMessageOr(error, WIZARD_TEXTS.failed) });
      } finally {
        set({ busy: false });
      }
    };

    return {
      name: initialName,
      error: null,
      busy: false,
      setName: (name) => set({ name, error: null }),
      submit: async () => {
        const name = get().name.trim();
        if (!name) {
          set({ error: WIZARD_TEXTS.nameMissing });
          return;
        }
        await run(() => profile().save({ full_name: name, completed: true }));
      },
      exit: async () => {
        const name = get().name.trim();
        await run(() => profile().dismiss(name ? { full_name: name } : {}));
      },
    };
  });
}
