/** One figure of the statistics page: icon square, value, label and an optional sub line. */
export function StatCard({ icon: Icon, label, value, sub, accent }) {
  const square = accent ? `${accent} text-white` : 'bg-korvane-accent/10 text-korvane-accent-text';
  return (
    <div className="flex flex-col gap-3 rounded-2xl border border-korvane-border bg-korvane-card p-5">
      <div className={`flex h-9 w-9 items-center justify-center rounded-xl ${square}`}>
        <Icon size={20} aria-hidden="true" />
      </div>
      <div>
        <p className="text-2xl font-bold text-korvane-text">{value}</p>
        <p className="mt-0.5 text-xs text-korvane-muted">{label}</p>
        {sub ? <p className="mt-1 text-xs text-korvane-muted">{sub}</p> : null}
      </div>
    </div>
  );
}
