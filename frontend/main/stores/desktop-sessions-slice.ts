// The workspace store's desktop-session side: the assistant's requests to act on the lawyer's computer, and the
// live view of a running session with its controls. Socket events bring requests, their resolution and status;
// REST answers requests, applies controls and reads the session's view and report. Controls apply at once to every
// view and are corrected, or rolled back, by the service's reply.
import type { StateCreator } from 'zustand/vanilla';
import { newestReads } from '../../shared/answer-order';
import { ApiError, serviceMessageOr } from '../../shared/service-request';
import type { DesktopControlAction, DesktopLastAction, DesktopSessionResponse, DesktopStep, SessionWindowWire } from '../../shared/service-surface';
import type { ApiClient } from '../service/api-client';
import type { SessionRequestEvent, SessionResolvedEvent, SessionStatusEvent } from '../service/chat-socket';
import { endsSession } from '../service/unauthenticated';

export const SESSION_TRAIL_LIMIT = 50;

export const SESSION_TEXTS = {
  respondFailed: 'Não foi possível responder ao pedido agora.',
  controlFailed: 'Não foi possível aplicar o controle agora.',
} as const;

/** Error codes after which a request cannot be answered again. */
const FINAL_CODES = new Set(['request_expired', 'session_active', 'desktop_lost', 'invalid_scope']);

export type RequestStatus = 'pending' | 'approved' | 'refused' | 'expired';

export interface DesktopSessionRequest {
  requestId: string;
  organizationId: string | null;
  windows: SessionWindowWire[];
  expiresAt: string | null;
  defaults: { maxRounds: number; durationMs: number; visionFrames?: number };
  status: RequestStatus;
  error: string | null;
  /** An answer is on its way: the card takes no other until it is settled. */
  answering?: boolean;
}

export interface DesktopSessionView {
  uid: string;
  sessionId: string;
  lifecycle: string;
  reason: string | null;
  roundsUsed: number;
  maxRounds: number;
  deadlineAt: string | null;
  lastAction: DesktopLastAction | null;
  history: DesktopStep[];
  /** Last actions seen, newest first. */
  trail: DesktopLastAction[];
  error: string | null;
  desktopDelivery: string | null;
  fullscreen?: boolean;
  visionFrames?: number;
  framesUsed?: number;
  report: DesktopStep[] | null;
}

/** What the lawyer grants when approving. */
export interface SessionScope {
  windowIds: number[];
  domains: string[];
  durationMs: number;
  maxRounds: number;
  fullscreen: boolean;
  visionFrames?: number;
}

export interface DesktopSessionsState {
  sessionRequests: Record<string, DesktopSessionRequest>;
  sessionViews: Record<string, DesktopSessionView>;
  applySessionRequest(event: SessionRequestEvent): void;
  applySessionResolved(event: SessionResolvedEvent): void;
  respondSessionRequest(requestId: string, approved: boolean, scope?: SessionScope): Promise<void>;
  applySessionStatus(event: SessionStatusEvent): void;
  loadDesktopSessionView(): Promise<void>;
  respondDesktopSessionControl(action: DesktopControlAction): Promise<void>;
}

export type DesktopSessionsApi = Pick<
  ApiClient,
  'respondDesktopSession' | 'respondDesktopSessionControl' | 'getDesktopSessionView' | 'getDesktopSessionReport'
>;

export interface DesktopSessionsDeps {
  api: DesktopSessionsApi;
  expireSession: () => void;
  log?: (message: string, error?: unknown) => void;
}

const EXPECTED_LIFECYCLE: Readonly<Record<DesktopControlAction, string>> = {
  pause: 'paused',
  takeover: 'taken_over',
  resume: 'active',
  stop: 'closed',
};

function mapValues<V>(record: Record<string, V>, change: (value: V, key: string) => V): Record<string, V> {
  return Object.fromEntries(Object.entries(record).map(([key, value]) => [key, change(value, key)]));
}

export function desktopSessionsSlice<S extends DesktopSessionsState>(
  deps: DesktopSessionsDeps,
): StateCreator<S, [], [], DesktopSessionsState> {
  const log = deps.log ?? ((message: string, error?: unknown) => console.error(message, error));
  return (set, get) => {
    const patch = (partial: Partial<DesktopSessionsState>) => set(partial as Partial<S>);
    const changeRequest = (id: string, change: Partial<DesktopSessionRequest>) => {
      const request = get().sessionRequests[id];
      if (request) patch({ sessionRequests: { ...get().sessionRequests, [id]: { ...request, ...change } } });
    };
    // Controls can overlap (pause, then stop before the pause is answered): only the newest one's answer or
    // rollback decides the lifecycle shown, so an older control failing late cannot undo a newer one.
    const controls = newestReads();
    // Reads of the session view overlap (each connection, each stop, each closing asks for one), and a status event or
    // a control is newer than a read begun before it: only the newest read is applied, and one such a change overtook
    // brings only the history and report the change does not carry.
    const viewReads = newestReads();
    let liveChanges = 0;

    return {
      sessionRequests: {},
      sessionViews: {},

      applySessionRequest: (event) => {
        // A new request clears the cards of those already answered.
        const pending = Object.fromEntries(
          Object.entries(get().sessionRequests).filter(([, request]) => request.status === 'pending'),
        );
        pending[event.requestId] = {
          requestId: event.requestId,
          organizationId: event.organizationId,
          windows: event.windows,
          expiresAt: event.expiresAt,
          defaults: event.defaults,
          status: 'pending',
          error: null,
        };
        patch({ sessionRequests: pending });
      },

      applySessionResolved: ({ requestId, status, message }) => {
        if (get().sessionRequests[requestId]?.status !== 'pending') return;
        if (status === 'approved') changeRequest(requestId, { status: 'approved', error: null });
        else changeRequest(requestId, { status: status === 'expired' ? 'expired' : 'refused', error: message || null });
      },

      respondSessionRequest: async (requestId, approved, scope) => {
        const asked = get().sessionRequests[requestId];
        if (asked?.status !== 'pending' || asked.answering) return;
        changeRequest(requestId, { answering: true });
        // What the service settled meanwhile (a resolution event) stands; only a request still open takes the reply.
        const settle = (change: Partial<DesktopSessionRequest>) =>
          changeRequest(
            requestId,
            get().sessionRequests[requestId]?.status === 'pending' ? { ...change, answering: false } : { answering: false },
          );
        let response: DesktopSessionResponse = { approved: false };
        if (approved && scope) {
          response = {
            approved: true,
            ...(scope.windowIds.length > 0 ? { window_ids: scope.windowIds } : {}),
            ...(scope.domains.length > 0 ? { domains: scope.domains } : {}),
            duration_ms: scope.durationMs,
            max_rounds: scope.maxRounds,
            fullscreen: scope.fullscreen,
            ...(scope.visionFrames !== undefined ? { vision_frames: scope.visionFrames } : {}),
          };
        }
        try {
          const reply = await deps.api.respondDesktopSession(requestId, response);
          settle({ status: reply.status === 'approved' ? 'approved' : 'refused', error: null });
        } catch (error) {
          if (endsSession(error, deps.expireSession)) return;
          log('answering the desktop session request failed', error);
          const code = error instanceof ApiError && error.code ? error.code : 'internal';
          const text = serviceMessageOr(error, '') || SESSION_TEXTS.respondFailed;
          settle(FINAL_CODES.has(code) ? { status: 'refused', error: text } : { error: text });
        }
      },

      applySessionStatus: (event) => {
        liveChanges += 1;
        const old = get().sessionViews[event.uid];
        const trail = old?.trail ?? [];
        const newest = trail[0];
        const grows = event.lastAction !== null && event.lastAction.at !== newest?.at;
        const view: DesktopSessionView = {
          uid: event.uid,
          sessionId: event.sessionId,
          lifecycle: event.lifecycle,
          reason: event.reason ?? null,
          roundsUsed: event.roundsUsed,
          maxRounds: event.maxRounds,
          deadlineAt: event.deadlineAt,
          lastAction: event.lastAction,
          history: old?.history ?? [],
          trail: grows && event.lastAction ? [event.lastAction, ...trail].slice(0, SESSION_TRAIL_LIMIT) : trail,
          error: old?.error ?? null,
          desktopDelivery: null,
          report: null,
          ...(event.fullscreen !== undefined ? { fullscreen: event.fullscreen } : {}),
          ...(event.visionFrames !== undefined ? { visionFrames: event.visionFrames } : {}),
          ...(event.framesUsed !== undefined ? { framesUsed: event.framesUsed } : {}),
        };
        patch({ sessionViews: { ...get().sessionViews, [event.uid]: view } });
        if (view.lifecycle === 'closed' && (view.trail.length > 0 || view.history.length > 0)) {
          void get().loadDesktopSessionView();
        }
      },

      loadDesktopSessionView: async () => {
        const newest = viewReads();
        const changesBefore = liveChanges;
        let answer;
        try {
          answer = await deps.api.getDesktopSessionView();
        } catch (error) {
          if (!endsSession(error, deps.expireSession)) log('reading the desktop session view failed', error);
          return;
        }
        const { uid, session, history } = answer;
        const stored = get().sessionViews[uid];
        const reportSessionId = session
          ? null
          : history.find((step) => typeof step.session_id === 'string' && step.session_id !== '')?.session_id ||
            stored?.sessionId ||
            null;
        let report: DesktopStep[] | null = null;
        if (reportSessionId) {
          try {
            report = (await deps.api.getDesktopSessionReport(reportSessionId)).steps;
          } catch (error) {
            if (!endsSession(error, deps.expireSession)) log('reading the desktop session report failed', error);
          }
        }
        if (!newest()) return;
        const views = get().sessionViews;
        const current = views[uid] ?? stored;
        if (liveChanges !== changesBefore && views[uid]) {
          patch({ sessionViews: { ...views, [uid]: { ...views[uid], history, report: report ?? views[uid].report } } });
          return;
        }
        if (!session && history.length === 0 && (current?.trail.length ?? 0) === 0 && (report?.length ?? 0) === 0) {
          if (uid in views) {
            const { [uid]: _removed, ...rest } = views;
            patch({ sessionViews: rest });
          }
          return;
        }
        const view: DesktopSessionView = {
          uid,
          sessionId: session?.session_id ?? current?.sessionId ?? reportSessionId ?? '',
          lifecycle: session?.lifecycle ?? current?.lifecycle ?? 'closed',
          reason: session ? null : (current?.reason ?? null),
          roundsUsed: session?.rounds_used ?? current?.roundsUsed ?? 0,
          maxRounds: session?.max_rounds ?? current?.maxRounds ?? 0,
          deadlineAt: session ? session.deadline_at : (current?.deadlineAt ?? null),
          lastAction: session ? session.last_action : (current?.lastAction ?? null),
          history,
          trail: current?.trail ?? [],
          error: current?.error ?? null,
          desktopDelivery: current?.desktopDelivery ?? null,
          report: report ?? current?.report ?? null,
        };
        const fullscreen = session?.fullscreen ?? current?.fullscreen;
        const visionFrames = session?.vision_frames ?? current?.visionFrames;
        const framesUsed = session?.frames_used ?? current?.framesUsed;
        if (fullscreen !== undefined) view.fullscreen = fullscreen;
        if (visionFrames !== undefined) view.visionFrames = visionFrames;
        if (framesUsed !== undefined) view.framesUsed = framesUsed;
        patch({ sessionViews: { ...get().sessionViews, [uid]: view } });
      },

      respondDesktopSessionControl: async (action) => {
        const before = get().sessionViews;
        if (Object.keys(before).length === 0) return;
        const previous = Object.fromEntries(Object.entries(before).map(([uid, view]) => [uid, view.lifecycle]));
        const newest = controls();
        liveChanges += 1;
        patch({
          sessionViews: mapValues(before, (view) => ({ ...view, lifecycle: EXPECTED_LIFECYCLE[action], error: null })),
        });
        try {
          const reply = await deps.api.respondDesktopSessionControl(action);
          const lifecycle = reply.lifecycle ?? (reply.kind === 'no_session' ? 'closed' : null);
          patch({
            sessionViews: mapValues(get().sessionViews, (view) => ({
              ...view,
              lifecycle: newest() ? (lifecycle ?? view.lifecycle) : view.lifecycle,
              desktopDelivery: reply.desktop_delivery ?? null,
            })),
          });
          if (action === 'stop') void get().loadDesktopSessionView();
        } catch (error) {
          if (endsSession(error, deps.expireSession)) return;
          log('applying the desktop session control failed', error);
          const text = serviceMessageOr(error, '') || SESSION_TEXTS.controlFailed;
          patch({
            sessionViews: mapValues(get().sessionViews, (view, uid) => ({
              ...view,
              lifecycle: newest() ? (previous[uid] ?? view.lifecycle) : view.lifecycle,
              error: text,
            })),
          });
        }
      },
    };
  };
}
