// The controls of the settings page: switch, drop-down list, labelled row and section heading.
import { WhenRead } from '../../components/LoadFailure.jsx';

export const plainButton = 'border-korvane-border bg-korvane-card text-korvane-text hover:border-korvane-accent';

/** An on/off switch; pressing it calls `onChange` with the opposite of `checked`. */
export function Toggle({ checked, onChange, disabled = false, label }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      onClick={() => {
        if (!disabled) onChange(!checked);
      }}
      className={`relative h-6 w-11 shrink-0 rounded-full transition-colors duration-200 focus-ring focus-visible:ring-offset-2 focus-visible:ring-offset-korvane-bg disabled:cursor-not-allowed disabled:opacity-50 ${checked ? 'bg-korvane-accent' : 'bg-korvane-border'}`}
    >
      <span
        aria-hidden="true"
        className={`absolute top-1 h-4 w-4 rounded-full bg-white transition-all duration-200 ${checked ? 'left-6' : 'left-1'}`}
      />
    </button>
  );
}

/** A native drop-down list of `options` ({value, label}); `onChange` receives the chosen value. */
export function SelectField({ value, options, onChange, disabled = false, label }) {
  return (
    <select
      value={value}
      aria-label={label}
      disabled={disabled}
      onChange={(event) => onChange(event.target.value)}
      className="appearance-none rounded-lg border border-korvane-border bg-korvane-card px-3 py-2 text-sm text-korvane-text disabled:opacity-50 focus-ring"
    >
      {options.map((option) => (
        <option key={option.value} value={option.value}>
          {option.label}
        </option>
      ))}
    </select>
  );
}

/** A setting's label and description at the left, its control at the right. */
export function SettingRow({ label, description, children }) {
  return (
    <div className="flex items-center justify-between gap-4 border-b border-korvane-border/30 py-4 last:border-b-0">
      <div className="min-w-0">
        <p className="text-sm font-medium text-korvane-text">{label}</p>
        {description ? <p className="text-xs break-all text-korvane-muted">{description}</p> : null}
      </div>
      <div className="shrink-0">{children}</div>
    </div>
  );
}

/** A section's heading and its one-line subtitle. */
export function SectionHeader({ title, subtitle, compact = false }) {
  return (
    <>
      <h2 className="text-lg font-bold text-korvane-text">{title}</h2>
      <p className={`text-xs text-korvane-muted ${compact ? 'mb-2' : 'mb-6'}`}>{subtitle}</p>
    </>
  );
}

/** A full-width action button of the maintenance sections. */
export function ActionButton({ icon: Icon, iconClassName = '', children, className = '', ...props }) {
  return (
    <button
      type="button"
      {...props}
      className={`flex w-full items-center justify-center gap-2 rounded-xl border px-4 py-2.5 text-sm font-medium transition-colors disabled:cursor-not-allowed disabled:opacity-50 focus-ring ${className}`}
    >
      <Icon size={16} aria-hidden="true" className={iconClassName} />
      {children}
    </button>
  );
}

/** A section's controls, once the stored settings they show have been read. */
export function SettingsGate({ gate, children }) {
  return (
    <WhenRead read={gate.read} onRetry={gate.onRetry} title="Impossible de charger les réglages">
      {children}
    </WhenRead>
  );
}
