// Small building blocks shared by the sidebar's sections.

const entryBase = 'flex w-full items-center gap-2 rounded-lg border-l-2 px-3 py-1.5 text-left text-sm focus-ring';
const entryIdle = 'border-transparent text-korvane-muted hover:bg-korvane-card hover:text-korvane-text';
const entryActive = 'border-korvane-accent bg-korvane-accent/15 text-korvane-text';

/** Classes of a console or collection entry, highlighted when it is the current one. */
export const entryClass = (active) => `${entryBase} ${active ? entryActive : entryIdle}`;

/** "{name} — {count} jeu(x)", plural for every count other than 1. */
export const gamesLabel = (name, count) => `${name} — ${count} jeu${count === 1 ? '' : 'x'}`;

export function SectionHeading({ icon: Icon, iconClass = '', children, action = null }) {
  return (
    <div className="mb-1 mt-4 flex items-center gap-1.5 px-3 text-xs font-semibold uppercase tracking-wide text-korvane-muted">
      {Icon ? <Icon size={13} className={iconClass} /> : null}
      <span>{children}</span>
      {action ? <span className="ml-auto">{action}</span> : null}
    </div>
  );
}
