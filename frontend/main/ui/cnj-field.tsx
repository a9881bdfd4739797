// The monospace field a process number is typed into: no completion and no spell check, which would only get in the
// way of digits, dots and dashes.
import type { ReactNode } from 'react';

export function CnjField({
  value,
  onChange,
  placeholder,
  label,
  disabled,
  icon,
}: {
  value: string;
  onChange: (value: string) => void;
  placeholder: string;
  label: string;
  disabled: boolean;
  icon?: ReactNode;
}) {
  return (
    <label className="qm-legal-input-wrap">
      {icon}
      <input
        className="qm-mono"
        value={value}
        onChange={(event) => onChange(event.target.value)}
        placeholder={placeholder}
        aria-label={label}
        autoComplete="off"
        spellCheck={false}
        disabled={disabled}
      />
    </label>
  );
}
