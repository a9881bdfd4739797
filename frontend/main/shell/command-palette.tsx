// The command palette: fixed places and actions, plus the account search after a quiet time.
import { useEffect, useId, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import type { SearchHit } from '../../shared/service-surface';
import { shownText } from '../format';
import type { UnauthenticatedRule } from '../service/unauthenticated';
import { useServiceRead } from '../service/use-service-read';
import { PILOT_CASE_ID } from '../stores/conversation-rules';
import { KeyCap } from '../ui/primitives';
import {
  PALETTE_TEXTS,
  SEARCH_DEBOUNCE_MS,
  SEARCH_MIN_LENGTH,
  hitItems,
  matchingFixedItems,
  type PaletteItem,
} from './palette-model';

export interface CommandPaletteProps {
  search: (query: string, caseId: string) => Promise<{ results: SearchHit[] }>;
  run: (item: PaletteItem) => void;
  close: () => void;
  /** The unauthenticated rule; true when the error ended the session. */
  endsSession: UnauthenticatedRule;
}

const NO_HITS: SearchHit[] = [];

/** Consecutive items of one group, each run headed by its group name. */
function groupRuns(items: readonly PaletteItem[]): { group: string; start: number; members: PaletteItem[] }[] {
  const runs: { group: string; start: number; members: PaletteItem[] }[] = [];
  items.forEach((item, index) => {
    const last = runs.at(-1);
    if (last && last.group === item.group) last.members.push(item);
    else runs.push({ group: item.group, start: index, members: [item] });
  });
  return runs;
}

export function CommandPalette({ search, run, close, endsSession }: CommandPaletteProps) {
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const listId = useId();
  // Each keystroke asks anew once typing pauses: only the latest query's answer is ever shown.
  const searchRead = useServiceRead((query: string) => search(query, PILOT_CASE_ID), {
    onUnauthenticated: endsSession,
    log: 'account search failed',
    failureText: null,
    onEntry: false,
    delayMs: SEARCH_DEBOUNCE_MS,
  });
  const hits = searchRead.failed ? NO_HITS : (searchRead.data?.results ?? NO_HITS);
  const searching = searchRead.loading;
  const failed = searchRead.failed;

  useEffect(() => {
    input.current?.focus();
  }, []);

  const items = useMemo(() => [...matchingFixedItems(query), ...hitItems(hits)], [query, hits]);
  const current = Math.min(selected, Math.max(items.length - 1, 0));

  useEffect(() => {
    list.current?.querySelector('[aria-selected="true"]')?.scrollIntoView({ block: 'nearest' });
  }, [current]);

  const changeQuery = (next: string) => {
    setQuery(next);
    setSelected(0);
    const trimmed = next.trim();
    if (trimmed.length < SEARCH_MIN_LENGTH) searchRead.clear();
    else void searchRead.reload(trimmed);
  };

  const choose = (item: PaletteItem | undefined) => {
    if (!item) return;
    close();
    run(item);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'ArrowDown') {
      event.preventDefault();
      setSelected(Math.min(current + 1, Math.max(items.length - 1, 0)));
    } else if (event.key === 'ArrowUp') {
      event.preventDefault();
      setSelected(Math.max(current - 1, 0));
    } else if (event.key === 'Enter') {
      event.preventDefault();
      choose(items[current]);
    } else if (event.key === 'Escape') {
      event.preventDefault();
      close();
    }
  };

  const emptyText = searching ? PALETTE_TEXTS.searching : failed ? PALETTE_TEXTS.failed : PALETTE_TEXTS.nothing(query);
  const optionId = (index: number) => `${listId}-option-${index}`;

  return (
    <div className="qm-palette-layer">
      <div className="qm-palette-backdrop" onClick={close} aria-hidden="true" />
      <div className="qm-palette" role="dialog" aria-modal="true" aria-label={PALETTE_TEXTS.dialog}>
        <div className="qm-palette-input">
          <input
            ref={input}
            value={query}
            onChange={(event) => changeQuery(event.target.value)}
            onKeyDown={onKeyDown}
            placeholder={PALETTE_TEXTS.placeholder}
            aria-label={PALETTE_TEXTS.inputLabel}
            role="combobox"
            aria-expanded="true"
            aria-controls={listId}
            aria-autocomplete="list"
            aria-activedescendant={items.length > 0 ? optionId(current) : undefined}
          />
          <KeyCap>Esc</KeyCap>
        </div>
        {items.length === 0 && (
          <p className="qm-palette-empty" role="status">
            {emptyText}
          </p>
        )}
        <div className="qm-palette-list" ref={list} id={listId} role="listbox" aria-label={PALETTE_TEXTS.dialog}>
          {groupRuns(items).map(({ group, start, members }) => (
            <div key={`${group}-${start}`} role="group" aria-label={group}>
              <div className="qm-palette-group" aria-hidden="true">
                {group}
              </div>
              {members.map((item, offset) => {
                const index = start + offset;
                return (
                  <div
                    key={item.id}
                    id={optionId(index)}
                    role="option"
                    aria-selected={index === current}
                    className="qm-palette-item"
                    onMouseMove={() => index !== current && setSelected(index)}
                    onClick={() => choose(item)}
                  >
                    <span className="qm-palette-label" dir="auto">
                      {shownText(item.label)}
                    </span>
                    {item.detail && (
                      <span className="qm-palette-detail" dir="auto">
                        {shownText(item.detail)}
                      </span>
                    )}
                    {item.hint && <KeyCap>{item.hint}</KeyCap>}
                  </div>
                );
              })}
            </div>
          ))}
        </div>
        <div className="qm-palette-footer">
          <span>
            <KeyCap>↑</KeyCap>
            <KeyCap>↓</KeyCap> navegar
          </span>
          <span>
            <KeyCap>↵</KeyCap> abrir
          </span>
          <span className="qm-palette-footer-note">{PALETTE_TEXTS.footer}</span>
        </div>
      </div>
    </div>
  );
}
