// Links in answers and citations never navigate the window: an https address goes to the user's browser through
// the program, anything else is shown as text.
import type { ReactNode } from 'react';
import { openOutside } from '../../host';

/** The address as the browser would open it, when it is https; else null. */
export function httpsAddress(href: string | null | undefined): string | null {
  if (!href) return null;
  try {
    const url = new URL(href);
    return url.protocol === 'https:' ? url.href : null;
  } catch {
    return null;
  }
}

export function OutsideLink({ href, children, className }: { href: string | null | undefined; children: ReactNode; className?: string }) {
  const address = httpsAddress(href);
  if (address === null) {
    return (
      <span className={className} title={href ?? undefined}>
        {children}
      </span>
    );
  }
  return (
    <a
      className={className}
      href={address}
      target="_blank"
      rel="noopener noreferrer"
      title={address}
      onClick={(event) => {
        event.preventDefault();
        void openOutside(address);
      }}
      onAuxClick={(event) => event.preventDefault()}
    >
      {children}
    </a>
  );
}
