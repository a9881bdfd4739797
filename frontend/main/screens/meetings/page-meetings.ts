// The page's one meetings store, over the page's bridge (loaded on first use) and its service client.
import { useStore } from 'zustand';
import { loadBridge } from '../../bridge-loader';
import { inDesktopHost } from '../../host';
import { appServices } from '../../service/app-services';
import { endsPageSession } from '../../stores/page-stores';
import { createMeetingsStore, type MeetingsState, type MeetingsStore } from './meetings-store';

let shared: MeetingsStore | undefined;

export function meetingsStore(): MeetingsStore {
  shared ??= createMeetingsStore({
    inDesktopHost,
    invoke: async (cmd, args) => (await loadBridge()).invoke(cmd, args ?? {}),
    listen: async (event, handler) => (await loadBridge()).listen(event, (message) => handler(message.payload as never)),
    writeMinutes: (request) => appServices().api.generateMeetingMinutes(request),
    serviceFailed: endsPageSession,
  });
  return shared;
}

export const useMeetingsStore = <T>(select: (state: MeetingsState) => T): T => useStore(meetingsStore(), select);
