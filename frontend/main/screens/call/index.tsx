// The "call" view: what it will hold is still to come.
import { Phone } from 'lucide-react';
import { EmptyState } from '../../ui/primitives';
import { ScreenPage } from '../../ui/screen-page';

export function CallScreen() {
  return (
    <ScreenPage view="call">
      <EmptyState
        icon={<Phone size={20} />}
        title="Call Intelligence chega com o próximo marco do piloto"
        description="Transcrição local, resumo e itens de ação durante calls e audiências ainda não estão ativos — nenhum áudio é capturado ou transcrito hoje."
      />
    </ScreenPage>
  );
}
