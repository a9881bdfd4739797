// The call-copilot overlay the shell shows above everything while the store's overlay flag is on (⌥ Espaço).
export function CallOverlay({ close }: { close: () => void }) {
  return (
    <div className="qm-call-overlay" role="dialog" aria-label="Assistente discreto">
      <p>Assistente discreto</p>
      <button type="button" className="qm-button is-dark is-small" onClick={close}>
        Fechar
      </button>
    </div>
  );
}
