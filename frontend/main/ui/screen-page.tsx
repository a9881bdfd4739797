// A view of the table with its page header (from routes.ts) over a scrolling body. Screens with a header of their
// own (documents, settings) pass `title` and `subtitle` themselves.
import type { ReactNode } from 'react';
import { VIEW_TABLE, type ViewKey } from '../routes';
import { PageHeader } from './primitives';

export function ScreenPage({
  view,
  title,
  subtitle,
  action,
  children,
}: {
  view: ViewKey;
  title?: string;
  subtitle?: string;
  action?: ReactNode;
  children: ReactNode;
}) {
  const header = VIEW_TABLE[view].header;
  const shownTitle = title ?? header?.title;
  return (
    <section className="qm-page" data-view={view}>
      {shownTitle && <PageHeader title={shownTitle} subtitle={subtitle ?? header?.subtitle} action={action} />}
      <div className="qm-page-body">{children}</div>
    </section>
  );
}

/** What a view shows until its screen is built. */
export function ScreenSlot({ view }: { view: ViewKey }) {
  return (
    <ScreenPage view={view} title={VIEW_TABLE[view].header ? undefined : VIEW_TABLE[view].label}>
      <div className="qm-empty" data-slot={view}>
        <h2>{VIEW_TABLE[view].label}</h2>
        <p>Esta área do Quillmora chega em uma próxima atualização.</p>
      </div>
    </ScreenPage>
  );
}
