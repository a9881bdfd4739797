// The signatures screen: the office's signature requests with their progress, and the composer of a new one.
import { useState } from 'react';
import { FileSignature } from 'lucide-react';
import type { SignatureRequest } from '../../../shared/service-surface';
import { shownFileName, shownText } from '../../format';
import { ownEntry } from '../../labels';
import { appServices } from '../../service/app-services';
import { useServiceRead } from '../../service/use-service-read';
import { endsPageSession } from '../../stores/page-stores';
import { Badge, Button, EmptyState, type Tone } from '../../ui/primitives';
import { ScreenPage } from '../../ui/screen-page';
import { RetryLine } from '../../ui/retry-line';
import { SignatureComposer } from './composer';
import { progressOf, requestLine, tagOf } from './rules';
import './signatures.css';

const LIST_FAILURE = 'Não foi possível carregar os pedidos de assinatura. Verifique a API e a rede.';

// The theme's success and warning badges fall short of the contrast the page holds text to; these tones keep it.
const TAG_TONES: Readonly<Record<string, Tone>> = { pending: 'gold', completed: 'info', draft: 'danger', rejected: 'danger' };

export function SignaturesScreen() {
  const [composing, setComposing] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);

  const list = useServiceRead(async () => (await appServices().api.listSignatureRequests()).requests, {
    onUnauthenticated: endsPageSession,
    log: 'signature requests load failed',
    failureText: LIST_FAILURE,
    repeatWhile: (requests) => requests.some((r) => r.status === 'pending'),
  });

  return (
    <ScreenPage view="signatures">
      <div className="qm-stack qm-sig-screen">
        <div className="qm-row qm-sig-intro">
          <p className="qm-muted">
            Solte um documento ou escolha um arquivo do escritório, diga quem assina e posicione os campos no PDF — o
            assinado volta para a memória do escritório.
          </p>
          <Button
            variant="primary"
            onClick={() => {
              setNotice(null);
              setComposing(true);
            }}
          >
            Pedir assinatura
          </Button>
        </div>
        {notice && (
          <p className="qm-sig-notice" role="status">
            {notice}
          </p>
        )}
        {composing && (
          <SignatureComposer
            onClose={() => setComposing(false)}
            onSent={(text) => {
              setComposing(false);
              setNotice(text);
            }}
            reloadList={list.reload}
          />
        )}
        <SignatureList requests={list.data} error={list.error} onRetry={() => void list.reload()} />
      </div>
    </ScreenPage>
  );
}

function SignatureList({
  requests,
  error,
  onRetry,
}: {
  requests: SignatureRequest[] | null;
  error: string | null;
  onRetry: () => void;
}) {
  if (error) return <RetryLine text={error} onRetry={onRetry} />;
  if (requests === null) return <p className="qm-muted">Carregando os pedidos…</p>;
  if (requests.length === 0) {
    return (
      <EmptyState
        icon={<FileSignature size={22} />}
        title="Nenhum pedido de assinatura ainda"
        description="Solte um documento ou escolha um arquivo do escritório, nomeie quem assina, escreva a mensagem se quiser — e os e-mails com o link saem sozinhos; o assinado volta para a memória do escritório."
      />
    );
  }
  return (
    <ul className="qm-sig-list" aria-label="Pedidos de assinatura">
      {requests.map((request) => {
        const tag = tagOf(request);
        return (
          <li key={request.id} className="qm-card qm-sig-row">
            <div>
              <strong dir="auto">{shownFileName(request.filename)}</strong>
              <p className={progressOf(request).failed ? 'qm-sig-line is-failed' : 'qm-sig-line qm-muted'}>
                {shownText(requestLine(request))}
              </p>
            </div>
            {tag && <Badge tone={ownEntry(TAG_TONES, request.status) ?? 'neutral'}>{tag}</Badge>}
          </li>
        );
      })}
    </ul>
  );
}
