// The shared UI primitives every screen builds on. Each is small and mechanical; the look is in theme.css.
import type { ButtonHTMLAttributes, HTMLAttributes, ReactNode } from 'react';
import { initialsOf } from '../format';

export function PageHeader({ title, subtitle, action }: { title: string; subtitle?: string; action?: ReactNode }) {
  return (
    <header className="qm-page-header">
      <div>
        <h1>{title}</h1>
        {subtitle && <p>{subtitle}</p>}
      </div>
      {action && <div className="qm-row">{action}</div>}
    </header>
  );
}

export type ButtonVariant = 'primary' | 'secondary' | 'ghost' | 'dark';

export function Button({
  variant = 'secondary',
  size = 'medium',
  className,
  type = 'button',
  ...rest
}: ButtonHTMLAttributes<HTMLButtonElement> & { variant?: ButtonVariant; size?: 'small' | 'medium' }) {
  const classes = ['qm-button', `is-${variant}`, size === 'small' ? 'is-small' : '', className ?? ''];
  return <button type={type} className={classes.filter(Boolean).join(' ')} {...rest} />;
}

export type Tone = 'neutral' | 'gold' | 'success' | 'warning' | 'danger' | 'info' | 'dark';

export function Badge({ tone = 'neutral', children }: { tone?: Tone; children: ReactNode }) {
  return <span className={`qm-badge is-${tone}`}>{children}</span>;
}

export interface TabItem<K extends string> {
  key: K;
  label: string;
  count?: number;
}

export function Tabs<K extends string>({
  tabs,
  selected,
  onSelect,
  label,
}: {
  tabs: readonly TabItem<K>[];
  selected: K;
  onSelect: (key: K) => void;
  label: string;
}) {
  return (
    <div className="qm-tabs" role="tablist" aria-label={label}>
      {tabs.map((tab) => (
        <button
          key={tab.key}
          type="button"
          role="tab"
          className="qm-tab"
          aria-selected={tab.key === selected}
          onClick={() => onSelect(tab.key)}
        >
          {tab.label}
          {tab.count !== undefined && <span className="qm-tab-count">{tab.count}</span>}
        </button>
      ))}
    </div>
  );
}

export function EmptyState({
  icon,
  title,
  children,
  description,
}: {
  icon?: ReactNode;
  title: string;
  description?: string;
  children?: ReactNode;
}) {
  return (
    <div className="qm-empty">
      {icon && (
        <div className="qm-empty-icon" aria-hidden="true">
          {icon}
        </div>
      )}
      <h2>{title}</h2>
      {description && <p>{description}</p>}
      {children}
    </div>
  );
}

export function SectionLabel({ children, count }: { children: ReactNode; count?: number }) {
  return (
    <h3 className="qm-section-label">
      {children}
      {count !== undefined && <span>{count}</span>}
    </h3>
  );
}

export function KeyCap({ children, dark = false }: { children: ReactNode; dark?: boolean }) {
  return <kbd className={dark ? 'qm-keycap is-dark' : 'qm-keycap'}>{children}</kbd>;
}

export function InitialsAvatar({ name }: { name: string }) {
  return (
    <span className="qm-avatar" aria-hidden="true">
      {initialsOf(name)}
    </span>
  );
}

/** A row that glows faintly in the primary colour under the mouse. */
export function IlluminatedRow({ className, ...rest }: HTMLAttributes<HTMLDivElement>) {
  return <div className={`qm-lit-row ${className ?? ''}`.trim()} {...rest} />;
}
