// "Escritório": the office's name (the organization's) and the details that describe it, with its logo. This card's
// failures are shown like any other, a refused session included. Saving writes every detail, so it is offered only
// once they have been read: after a failed read, saving the empty fields would blank what is stored.
import { ImageIcon } from 'lucide-react';
import { useRef, useState, type FormEvent } from 'react';
import { serviceMessageOr } from '../../../shared/service-request';
import { acceptableGivenUrl } from '../../host';
import { officeProfileCache } from '../../office-profile-cache';
import { appServices } from '../../service/app-services';
import { useCardRead } from '../../service/use-service-read';
import { pageStores } from '../../stores/page-stores';
import { Alert, Field, Notice, RetryAlert, SettingsCard, useCardActions, useFilledForm } from '../../ui/card';
import { Badge, Button } from '../../ui/primitives';
import { LOGO, PictureField, pictureFailureText, sendPicture } from './picture';
import { officeFormOf, officeWriteOf, type OfficeForm } from './rules';

type TextKey = keyof OfficeForm;

const FIELDS: { key: TextKey; label: string; placeholder?: string; wide?: boolean; multiline?: boolean }[] = [
  { key: 'name', label: 'Nome do escritório', placeholder: 'Souza & Lima Advocacia', wide: true },
  { key: 'razaoSocial', label: 'Razão social' },
  { key: 'cnpj', label: 'CNPJ', placeholder: '00.000.000/0000-00' },
  { key: 'website', label: 'Site', placeholder: 'https://escritorio.adv.br' },
  { key: 'phone', label: 'Telefone' },
  {
    key: 'contactEmails',
    label: 'E-mails de contato (separados por vírgula)',
    placeholder: 'contato@escritorio.adv.br',
    wide: true,
  },
  { key: 'endereco', label: 'Endereço' },
  { key: 'cep', label: 'CEP', placeholder: '00000-000' },
  { key: 'instagram', label: 'Instagram (URL)', placeholder: 'https://instagram.com/escritorio' },
  { key: 'linkedin', label: 'LinkedIn (URL)', placeholder: 'https://linkedin.com/company/escritorio' },
  { key: 'descricao', label: 'Descrição', wide: true, multiline: true },
  { key: 'unidade', label: 'Unidade / departamento' },
];

export function OfficeDataCard() {
  const filled = useFilledForm<OfficeForm>(officeFormOf(null, ''));
  const form = filled.values;
  const savedName = useRef('');
  const [logoUrl, setLogoUrl] = useState<string | null>(null);
  const { running, error, notice, setNotice, clearMessages, run } = useCardActions<'save' | 'logo'>();

  const read = useCardRead(async () => {
    const fill = filled.begin();
    const profile = await appServices().api.readOfficeProfile();
    return () => {
      const name = pageStores().session.getState().organization?.name ?? '';
      savedName.current = name;
      fill(officeFormOf(profile, name));
      setLogoUrl(profile.logoUrl);
    };
  }, 'office profile load failed');

  const edit = (key: TextKey, value: string) => {
    filled.edit(key, value);
    clearMessages();
  };

  const save = (event: FormEvent) => {
    event.preventDefault();
    if (read.state !== 'ready') return;
    const { api } = appServices();
    const name = form.name.trim();
    const fill = filled.begin();
    void run(
      'save',
      async () => {
        if (name !== '' && name !== savedName.current) {
          await api.updateCurrentOrganization(name);
          savedName.current = name;
          void pageStores().session.getState().reloadOrganization();
        }
        const profile = await api.writeOfficeProfile(officeWriteOf(form));
        officeProfileCache().set(profile);
        fill(officeFormOf(profile, name === '' ? savedName.current : name));
        setLogoUrl(profile.logoUrl);
        setNotice('Dados do escritório salvos.');
      },
      (failure) => serviceMessageOr(failure, 'Não foi possível salvar agora. Tente novamente.'),
    );
  };

  const sendLogo = (file: File) =>
    run(
      'logo',
      async () => {
        const profile = await sendPicture(file, LOGO);
        officeProfileCache().set(profile);
        setLogoUrl(profile.logoUrl);
        setNotice(LOGO.texts.done);
      },
      pictureFailureText(LOGO.texts),
    );

  const shownLogo = acceptableGivenUrl(logoUrl, appServices().config.apiBaseUrl);

  return (
    <SettingsCard title="Escritório" badge={<Badge tone="gold">Identidade da conta</Badge>}>
      <p className="qm-muted">
        O nome que o app inteiro usa — TopBar, contexto da sessão, a marca da barra lateral — e os detalhes que
        descrevem o escritório. Nada é obrigatório além do nome; salvar preserva o que você não mexeu.
      </p>
      <form className="qm-settings-grid" onSubmit={save}>
        {FIELDS.map((field) => (
          <Field key={field.key} label={field.label} wide={field.wide}>
            {field.multiline ? (
              <textarea rows={3} value={form[field.key]} onChange={(e) => edit(field.key, e.target.value)} />
            ) : (
              <input
                value={form[field.key]}
                placeholder={field.placeholder}
                onChange={(e) => edit(field.key, e.target.value)}
              />
            )}
          </Field>
        ))}
        <PictureField
          label="Logo (JPG ou PNG, até 5 MB)"
          picture={
            shownLogo ? (
              <img className="qm-settings-logo" src={shownLogo} alt="Logo do escritório" />
            ) : (
              <span className="qm-settings-logo is-empty" aria-hidden="true">
                <ImageIcon size={20} />
              </span>
            )
          }
          buttonText={logoUrl ? 'Trocar logo' : 'Enviar logo'}
          sending={running === 'logo'}
          disabled={running !== null}
          onFile={sendLogo}
        />
        <div className="qm-row is-wide">
          <Button type="submit" variant="primary" disabled={running !== null || read.state !== 'ready'}>
            {running === 'save' ? 'Salvando…' : 'Salvar escritório'}
          </Button>
        </div>
      </form>
      {read.state === 'failed' && (
        <RetryAlert text="Não foi possível carregar os dados agora — os campos começam vazios." onRetry={read.reread} />
      )}
      <Alert text={error} />
      <Notice text={notice} />
    </SettingsCard>
  );
}
