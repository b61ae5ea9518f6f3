import { useNavigate } from 'react-router-dom';
import { ChevronLeft, Gamepad2, Settings } from 'lucide-react';
import { NoPadNotice } from '../../components/NoPadNotice.jsx';
import { SectionHeader } from './SettingsControls.jsx';
import { capitalizeWords } from './settingsText.js';

function ControllerCard({ controller }) {
  return (
    <li className="flex items-center gap-3 rounded-xl border border-korvane-border bg-korvane-card p-4">
      <div className="flex h-10 w-10 shrink-0 items-center justify-center rounded-lg bg-korvane-accent/10">
        <Gamepad2 size={20} className="text-korvane-accent-text" aria-hidden="true" />
      </div>
      <div className="min-w-0 flex-1">
        <p className="truncate text-sm font-medium text-korvane-text">{controller.name}</p>
        <p className="text-xs text-korvane-muted">{capitalizeWords(controller.controllerType)}</p>
      </div>
      <div className="flex shrink-0 items-center gap-2">
        <span className="h-2 w-2 animate-pulse rounded-full bg-korvane-success-mark" aria-hidden="true" />
        <span className="text-xs text-korvane-success">Active</span>
      </div>
    </li>
  );
}

export function ControllersSection({ controllers }) {
  const navigate = useNavigate();
  return (
    <section>
      <SectionHeader title="Manettes" subtitle="Manettes détectées et configuration." />
      {controllers.length === 0 ? (
        <NoPadNotice />
      ) : (
        <ul aria-label="Manettes connectées" className="flex flex-col gap-3">
          {controllers.map((controller) => (
            <ControllerCard key={controller.guid} controller={controller} />
          ))}
        </ul>
      )}
      <button
        type="button"
        onClick={() => navigate('/settings/controllers')}
        className="mt-6 flex w-full items-center gap-3 rounded-xl border border-korvane-border bg-korvane-card px-4 py-3 text-sm font-medium text-korvane-text hover:border-korvane-accent focus-ring"
      >
        <Settings size={16} aria-hidden="true" />
        Configurer les mappings
        <ChevronLeft size={16} aria-hidden="true" className="ml-auto rotate-180" />
      </button>
    </section>
  );
}
