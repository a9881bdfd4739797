// "Seu perfil": the names the app uses for the user, the contact address and the photo. This card's failures are
// shown like any other, a refused session included.
import { useEffect, useState, type FormEvent } from 'react';
import { serviceMessageOr } from '../../../shared/service-request';
import { acceptableGivenUrl } from '../../host';
import { appServices } from '../../service/app-services';
import { Badge, Button, InitialsAvatar } from '../../ui/primitives';
import { Alert, Field, Notice, SettingsCard, useCardActions } from './card';
import { PHOTO, PictureField, pictureFailureText, sendPicture } from './picture';

export function ProfileCard() {
  const [fullName, setFullName] = useState('');
  const [professionalName, setProfessionalName] = useState('');
  const [contactEmail, setContactEmail] = useState('');
  const [avatarUrl, setAvatarUrl] = useState<string | null>(null);
  const { running, error, notice, setError, setNotice, clearMessages, run } = useCardActions<'save' | 'photo'>();
  const saving = running === 'save';

  useEffect(() => {
    let live = true;
    appServices()
      .api.readProfile()
      .then(
        (profile) => {
          if (!live) return;
          setFullName(profile?.fullName ?? '');
          setProfessionalName(profile?.professionalName ?? '');
          setContactEmail(profile?.contactEmail ?? '');
          setAvatarUrl(profile?.avatarUrl ?? null);
        },
        (failure: unknown) => {
          if (!live) return;
          console.error('profile load failed', failure);
          setError('Não foi possível carregar seu perfil agora — os campos começam vazios.');
        },
      );
    return () => {
      live = false;
    };
  }, []);

  const edit = (set: (value: string) => void) => (value: string) => {
    set(value);
    clearMessages();
  };

  const save = (event: FormEvent) => {
    event.preventDefault();
    void run(
      'save',
      async () => {
        const profile = await appServices().api.writeProfile({
          full_name: fullName,
          professional_name: professionalName,
          contact_email: contactEmail,
        });
        setAvatarUrl(profile.avatarUrl);
        setNotice('Perfil salvo.');
      },
      (failure) => serviceMessageOr(failure, 'Não foi possível salvar agora. Tente novamente.'),
    );
  };

  const sendPhoto = (file: File) =>
    run(
      'photo',
      async () => {
        const profile = await sendPicture(file, PHOTO);
        setAvatarUrl(profile.avatarUrl);
        setNotice(PHOTO.texts.done);
      },
      pictureFailureText(PHOTO.texts),
    );

  const shownPhoto = acceptableGivenUrl(avatarUrl, appServices().config.apiBaseUrl);
  const initialsName = fullName.trim() || professionalName.trim();

  return (
    <SettingsCard title="Seu perfil" badge={<Badge tone="gold">Edição rápida</Badge>}>
      <p className="qm-muted">
        Como o Quillmora fala com você e onde responde. O fluxo guiado das seis etapas (OAB, áreas, preferências)
        continua no onboarding — reabra-o pelo bloco de identidade no topo.
      </p>
      <form className="qm-settings-grid" onSubmit={save}>
        <Field label="Nome completo">
          <input value={fullName} autoComplete="name" onChange={(e) => edit(setFullName)(e.target.value)} />
        </Field>
        <Field label="Nome profissional (como o app trata você)">
          <input
            value={professionalName}
            placeholder="Dra. Ana Souza"
            onChange={(e) => edit(setProfessionalName)(e.target.value)}
          />
        </Field>
        <Field label="E-mail de contato (não é a identidade de acesso)" wide>
          <input
            type="email"
            value={contactEmail}
            autoComplete="email"
            onChange={(e) => edit(setContactEmail)(e.target.value)}
          />
        </Field>
        <PictureField
          label="Foto (JPG ou PNG, até 5 MB)"
          picture={
            shownPhoto ? (
              <img className="qm-settings-photo" src={shownPhoto} alt="Sua foto" />
            ) : initialsName ? (
              <InitialsAvatar name={initialsName} />
            ) : (
              <span className="qm-avatar" aria-hidden="true">
                ?
              </span>
            )
          }
          buttonText={avatarUrl ? 'Trocar foto' : 'Enviar foto'}
          sending={running === 'photo'}
          disabled={running !== null}
          onFile={sendPhoto}
        />
        <div className="qm-row is-wide">
          <Button type="submit" variant="primary" disabled={running !== null}>
            {saving ? 'Salvando…' : 'Salvar perfil'}
          </Button>
        </div>
      </form>
      <Alert text={error} />
      <Notice text={notice} />
    </SettingsCard>
  );
}
