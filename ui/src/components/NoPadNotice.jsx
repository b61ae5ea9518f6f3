import { Gamepad2 } from 'lucide-react';

/** Shown where the connected pads are listed and there is none. */
export function NoPadNotice() {
  return (
    <div className="flex flex-col items-center gap-2 rounded-xl border border-dashed border-korvane-border py-10 text-center">
      <Gamepad2 size={48} className="text-korvane-muted" aria-hidden="true" />
      <p className="text-sm font-medium text-korvane-text">Aucune manette détectée</p>
      <p className="text-xs text-korvane-muted">Branchez une manette USB ou appairez-la en Bluetooth</p>
    </div>
  );
}
