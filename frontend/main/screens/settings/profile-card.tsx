// "Seu perfil": the names the app uses for the user, the contact address and the photo. This card's failures are
// shown like any other, a refused session included. Saving writes every field, so it is offered only once the
// profile has been read: after a failed read, saving the empty fields would blank what is stored.
import { useState, type FormEvent } from 'react';
import { serviceMessageOr } from '../../../shared/service-request';
import { acceptableGivenUrl } from '../../host';
import { appServices } from '../../service/app-services';
import { useCardRead } from '../../service/use-service-read';
import { Alert, Field, Notice, RetryAlert, SettingsCard, useCardActions, useFilledForm } from '../../ui/card';
import { Badge, Button, InitialsAvatar } from '../../ui/primitives';
import { PHOTO, PictureField, pictureFailureText, sendPicture } from './picture';

const EMPTY = { fullName: '', professionalName: '', contactEmail: '' };

export function ProfileCard() {
  const form = useFilledForm(EMPTY);
  const { fullName, professionalName, contactEmail } = form.values;
  const [avatarUrl, setAvatarUrl] = useState<string | null>(null);
  const { running, error, notice, setNotice, clearMessages, run } = useCardActions<'save' | 'photo'>();
  const saving = running === 'save';

  const read = useCardRead(async () => {
    const fill = form.begin();
    const profile = await appServices().api.readProfile();
    return () => {
      fill({
        fullName: profile?.fullName ?? '',
        professionalName: profile?.professionalName ?? '',
        contactEmail: profile?.contactEmail ?? '',
      });
      setAvatarUrl(profile?.avatarUrl ?? null);
    };
  }, 'profile load failed');

  const edit = (key: keyof typeof EMPTY) => (value: string) => {
    form.edit(key, value);
    clearMessages();
  };

  const save = (event: FormEvent) => {
    event.preventDefault();
    if (read.state !== 'ready') return;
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
          <input value={fullName} autoComplete="name" onChange={(e) => edit('fullName')(e.target.value)} />
        </Field>
        <Field label="Nome profissional (como o app trata você)">
          <input
            value={professionalName}
            placeholder="Dra. Ana Souza"
            onChange={(e) => edit('professionalName')(e.target.value)}
          />
        </Field>
        <Field label="E-mail de contato (não é a identidade de acesso)" wide>
          <input
            type="email"
            value={contactEmail}
            autoComplete="email"
            onChange={(e) => edit('contactEmail')(e.target.value)}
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
          <Button type="submit" variant="primary" disabled={running !== null || read.state !== 'ready'}>
            {saving ? 'Salvando…' : 'Salvar perfil'}
          </Button>
        </div>
      </form>
      {read.state === 'failed' && (
        <RetryAlert text="Não foi possível carregar seu perfil agora — os campos começam vazios." onRetry={read.reread} />
      )}
      <Alert text={error} />
      <Notice text={notice} />
    </SettingsCard>
  );
}
