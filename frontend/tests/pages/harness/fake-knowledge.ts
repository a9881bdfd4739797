// The knowledge side of the fake service, as the service keeps it: the review queue holds the findings
// "pending_validation" and "validated"; a decision applies only to a finding not yet decided (404 otherwise);
// a rejection needs a reason; publishing turns the approved findings into published ones.
import { FakeError, type FakeServiceState } from './fake-service-state';

const IN_QUEUE = new Set(['pending_validation', 'validated']);
const DECIDED = new Set(['approved', 'published', 'rejected']);

export function applyKnowledgeRules(state: FakeServiceState): FakeServiceState {
  const queued = (id: string) => {
    const finding = state.findings.find((f) => f.id === id && !DECIDED.has(f.status));
    if (!finding) throw new FakeError(404, 'not_found', 'Achado não encontrado.');
    return finding;
  };
  Object.assign(state.handlers, {
    knowledgeOverview: () => ({
      workspace: { configured: true },
      pendingReview: state.findings.filter((f) => IN_QUEUE.has(f.status)).length,
    }),
    approveKnowledgeFinding: ({ params }: { params: { findingId: string } }) => {
      queued(params.findingId).status = 'approved';
      return {};
    },
    rejectKnowledgeFinding: ({ params, body }: { params: { findingId: string }; body?: { reason?: unknown } }) => {
      const finding = queued(params.findingId);
      if (typeof body?.reason !== 'string' || body.reason.trim() === '') {
        throw new FakeError(400, 'reason_required', 'Informe o motivo da recusa.');
      }
      finding.status = 'rejected';
      return {};
    },
    publishKnowledge: ({ body }: { body?: { case_id?: string } }) => {
      const items = state.findings.filter((f) => f.status === 'approved' && (!body?.case_id || f.caseId === body.case_id));
      for (const finding of items) finding.status = 'published';
      return { id: state.nextId('pub'), itemCount: items.length };
    },
  });
  return state;
}
