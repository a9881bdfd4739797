// Sending a picture (the user's photo, the office's logo): checked here, then a credential from the service, the
// bytes to the storage address it names (checked and sent by the uploads module, with exactly its headers), and the
// confirmation.
import { useRef, type ReactNode } from 'react';
import type { OfficeProfile, PictureCredential, Profile } from '../../../shared/service-surface';
import type { ApiClient } from '../../service/api-client';
import { appServices } from '../../service/app-services';
import { sendToStorage } from '../../uploads';
import { Button } from '../../ui/primitives';
import { LOGO_TEXTS, PHOTO_TEXTS, pictureProblem, PICTURE_TYPES, type PictureTexts } from './rules';

/** Where a kind of picture goes: its texts, the credential it is sent with and the confirmation that follows. */
export interface PictureKind<T> {
  texts: PictureTexts;
  credential: (api: ApiClient, contentType: string, sizeBytes: number) => Promise<PictureCredential>;
  confirm: (api: ApiClient) => Promise<T>;
}

export const PHOTO: PictureKind<Profile> = {
  texts: PHOTO_TEXTS,
  credential: (api, contentType, size) => api.requestAvatarCredential(contentType, size),
  confirm: (api) => api.confirmAvatar(),
};

export const LOGO: PictureKind<OfficeProfile> = {
  texts: LOGO_TEXTS,
  credential: (api, contentType, size) => api.requestOfficeLogoCredential(contentType, size),
  confirm: (api) => api.confirmOfficeLogo(),
};

export async function sendPicture<T>(file: File, kind: PictureKind<T>): Promise<T> {
  const { api, config } = appServices();
  const problem = pictureProblem(file, kind.texts);
  if (problem) throw new Error(problem);
  const credential = await kind.credential(api, file.type, file.size);
  await sendToStorage({
    url: credential.uploadUrl,
    method: credential.method,
    headers: credential.headers,
    file,
    serviceBaseUrl: config.apiBaseUrl,
    failedText: kind.texts.uploadFailed,
  });
  return kind.confirm(api);
}

/** The failure text of a picture upload: the failure's own words, else the card's fallback. */
export const pictureFailureText = (texts: PictureTexts) => (failure: unknown) =>
  failure instanceof Error && failure.message ? failure.message : texts.otherwise;

/**
 * The picture and its chooser button. `onFile` gets the chosen file; the chooser is cleared afterwards, so the same
 * file can be chosen again.
 */
export function PictureField({
  label,
  picture,
  buttonText,
  sending,
  disabled,
  onFile,
}: {
  label: string;
  picture: ReactNode;
  buttonText: string;
  sending: boolean;
  disabled: boolean;
  onFile: (file: File) => Promise<void>;
}) {
  const input = useRef<HTMLInputElement>(null);
  return (
    <div className="qm-field is-wide">
      <span>{label}</span>
      <div className="qm-row qm-settings-picture">
        {picture}
        <Button disabled={disabled} onClick={() => input.current?.click()}>
          {sending ? 'Enviando…' : buttonText}
        </Button>
        <input
          ref={input}
          type="file"
          hidden
          aria-label={label}
          accept={PICTURE_TYPES.join(',')}
          onChange={async (event) => {
            const file = event.target.files?.[0];
            if (!file) return;
            try {
              await onFile(file);
            } finally {
              if (input.current) input.current.value = '';
            }
          }}
        />
      </div>
    </div>
  );
}
