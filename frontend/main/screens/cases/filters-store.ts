// The cases list's settings. Created with the page and shared by every visit of the screen, so a filter chosen
// before leaving the screen is still chosen on coming back, until the page is reloaded.
import { useStore } from 'zustand';
import { createStore, type StoreApi } from 'zustand/vanilla';
import type { CaseSort, DeadlineFilter, ListSettings, StatusFilter } from './case-list';

export interface CaseListFiltersState extends ListSettings {
  page: number;
  setStatus(status: StatusFilter): void;
  setDeadline(deadline: DeadlineFilter): void;
  setSort(sort: CaseSort): void;
  setSearch(search: string): void;
  setPage(page: number): void;
  /** Back to every case, first page; the chosen order stays. */
  clearFilters(): void;
}

export function createCaseListFilters(): StoreApi<CaseListFiltersState> {
  return createStore<CaseListFiltersState>()((set) => ({
    status: 'all',
    deadline: 'all',
    sort: 'newest',
    search: '',
    page: 1,
    // Any change of what is listed starts again at the first page.
    setStatus: (status) => set({ status, page: 1 }),
    setDeadline: (deadline) => set({ deadline, page: 1 }),
    setSort: (sort) => set({ sort, page: 1 }),
    setSearch: (search) => set({ search, page: 1 }),
    setPage: (page) => set({ page }),
    clearFilters: () => set({ status: 'all', deadline: 'all', search: '', page: 1 }),
  }));
}

export const caseListFilters = createCaseListFilters();

export const useCaseListFilters = <T>(select: (state: CaseListFiltersState) => T): T => useStore(caseListFilters, select);
