// One conversation with the assistant.
export function ConversationScreen({ threadId }: { threadId: string }) {
  return <section className="qm-page" data-conversation={threadId} />;
}
