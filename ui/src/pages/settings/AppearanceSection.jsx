import { Check } from 'lucide-react';
import { themeCatalog } from '../../themes/themes.js';
import { WhenRead } from '../../components/LoadFailure.jsx';
import { SectionHeader } from './SettingsControls.jsx';

function ThemeButton({ theme, current, onChoose }) {
  return (
    <button
      type="button"
      aria-pressed={current}
      onClick={() => onChoose(theme.id)}
      className={`flex items-start gap-3 rounded-xl border-2 p-3 text-left transition-colors focus-ring ${current ? 'border-korvane-accent bg-korvane-accent/10' : 'border-korvane-border bg-korvane-card hover:border-korvane-accent/50'}`}
    >
      <span aria-hidden="true" className="h-8 w-8 shrink-0 rounded-full" style={{ backgroundColor: theme.preview }} />
      <span className="min-w-0">
        <span className="flex items-center gap-1 text-sm font-semibold text-korvane-text">
          {theme.label}
          {current ? <Check size={14} className="text-korvane-accent-text" aria-label="Thème actuel" /> : null}
        </span>
        <span className="line-clamp-2 text-xs text-korvane-muted">{theme.description}</span>
      </span>
    </button>
  );
}

export function AppearanceSection({ themeId, gate, onChoose }) {
  return (
    <section>
      <SectionHeader
        title="Apparence"
        subtitle="Choisis le thème visuel de l'application. Le changement est immédiat et persisté."
      />
      <WhenRead {...gate} title="Impossible de lire le thème enregistré">
        <div className="grid grid-cols-2 gap-3">
          {themeCatalog.map((theme) => (
            <ThemeButton key={theme.id} theme={theme} current={theme.id === themeId} onChoose={onChoose} />
          ))}
        </div>
      </WhenRead>
    </section>
  );
}
