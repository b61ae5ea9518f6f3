import { useCallback, useEffect, useRef, useState } from 'react';
import { LoadFailure } from '../../components/LoadFailure.jsx';
import { useNavigate } from 'react-router-dom';
import { ArrowLeft, ChartColumn, Clock, Gamepad2, Star, Trophy } from 'lucide-react';
import * as commands from '../../lib/commands.js';
import { formatDuration } from './formatDuration.js';
import { StatCard } from './StatCard.jsx';

const TOP_LIMIT = 10;
const MIN_BAR_PERCENT = 4;

const nonEmptyText = (value) => typeof value === 'string' && value !== '';
const capitalizeWords = (text) => text.replace(/(^|\s)(\S)/g, (_, space, letter) => space + letter.toUpperCase());

/** Bar width in percent of the first (longest) play time, never below the minimum. */
export function barPercent(playTime, longest) {
  return Math.max(MIN_BAR_PERCENT, Math.round((playTime / longest) * 100));
}

// The figures and the top list, read together; `error` is why they could not be, `reload` reads them again.
function useStatistics() {
  const [data, setData] = useState({ stats: null, topGames: [], loading: true, error: null });
  const active = useRef(true);
  const reload = useCallback(() => {
    setData((current) => ({ ...current, loading: true, error: null }));
    Promise.all([commands.getGlobalStats(), commands.getTopPlayedGames(TOP_LIMIT)]).then(
      ([stats, topGames]) => {
        if (active.current) setData({ stats, topGames, loading: false, error: null });
      },
      (error) => {
        console.error('Erreur chargement stats :', error);
        if (active.current) setData((current) => ({ ...current, loading: false, error: String(error) }));
      },
    );
  }, []);
  useEffect(() => {
    active.current = true;
    reload();
    return () => {
      active.current = false;
    };
  }, [reload]);
  return { ...data, reload };
}

/** Library and play figures, the most played game and the ten most played games. */
export function StatsPage() {
  const { stats, topGames, loading, error, reload } = useStatistics();
  const navigate = useNavigate();

  return (
    <div className="flex h-full flex-col bg-korvane-bg">
      <header className="flex items-center gap-3 border-b border-korvane-border bg-korvane-card/50 px-6 py-4">
        <button
          type="button"
          aria-label="Retour"
          data-pad-back
          onClick={() => navigate('/')}
          className="rounded-xl p-2 text-korvane-text focus-ring hover:bg-korvane-border/50"
        >
          <ArrowLeft size={20} aria-hidden="true" />
        </button>
        <ChartColumn size={20} className="text-korvane-accent-text" aria-hidden="true" />
        <h1 className="text-lg font-bold text-korvane-text">Statistiques</h1>
      </header>
      {/* Focusable, so that the keyboard scrolls the lines no control lies on. */}
      <main tabIndex={0} aria-label="Statistiques" className="flex-1 overflow-y-auto focus-ring" aria-busy={loading}>
        <div className="mx-auto flex max-w-[896px] flex-col gap-8 p-6">
          <Figures loading={loading} error={error} onRetry={reload} stats={stats} topGames={topGames} />
        </div>
      </main>
    </div>
  );
}

function Figures({ loading, error, onRetry, stats, topGames }) {
  if (loading) return <Spinner />;
  if (error !== null) {
    return <LoadFailure title="Impossible de charger les statistiques" message={error} onRetry={onRetry} />;
  }
  return <StatsContent stats={stats} topGames={topGames} />;
}

function Spinner() {
  return (
    <div className="flex h-40 items-center justify-center" role="status" aria-label="Chargement">
      <div className="h-8 w-8 animate-spin rounded-full border-2 border-korvane-accent border-t-transparent" />
    </div>
  );
}

function StatsContent({ stats, topGames }) {
  return (
    <>
      <SummaryCards stats={stats} />
      {nonEmptyText(stats?.most_played_game_name) ? <MostPlayedCard stats={stats} /> : null}
      {topGames.length > 0 ? <TopGames games={topGames} /> : <NoSessions />}
    </>
  );
}

function librarySharePercent(stats) {
  if (!stats || !(stats.total_games > 0)) return undefined;
  return `${Math.round((stats.games_played / stats.total_games) * 100)}% de la bibliothèque`;
}

function SummaryCards({ stats }) {
  const figure = (field) => stats?.[field] ?? 0;
  return (
    <div className="grid grid-cols-2 gap-4 md:grid-cols-4">
      <StatCard icon={Gamepad2} label="Jeux dans la bibliothèque" value={String(figure('total_games'))} />
      <StatCard
        icon={Clock}
        label="Temps de jeu total"
        value={formatDuration(figure('total_play_time'))}
        sub={`${figure('total_sessions')} sessions`}
        accent="bg-korvane-accent"
      />
      <StatCard
        icon={Star}
        label="Jeux joués"
        value={String(figure('games_played'))}
        sub={librarySharePercent(stats)}
      />
      <StatCard icon={Clock} label="Durée moy. session" value={formatDuration(figure('avg_session_duration'))} />
    </div>
  );
}

function MostPlayedCard({ stats }) {
  return (
    <section aria-label="Jeu le plus joué" className="rounded-2xl border border-korvane-accent/30 bg-korvane-card p-5">
      <div className="mb-3 flex items-center gap-2">
        <Trophy size={16} className="text-korvane-warning-mark" aria-hidden="true" />
        <h2 className="text-sm font-semibold text-korvane-text">Jeu le plus joué</h2>
      </div>
      <div className="flex items-center justify-between gap-4">
        <span className="font-bold text-korvane-text">{stats.most_played_game_name}</span>
        <span className="font-mono text-sm text-korvane-accent-text">{formatDuration(stats.most_played_time)}</span>
      </div>
      {nonEmptyText(stats.favorite_console) ? (
        <p className="mt-2 text-xs text-korvane-muted">
          Console favorite : <span className="text-korvane-text">{capitalizeWords(stats.favorite_console)}</span>
        </p>
      ) : null}
    </section>
  );
}

function TopGames({ games }) {
  const longest = games[0].total_play_time;
  return (
    <section aria-label="Top jeux les plus joués">
      <h2 className="mb-4 text-sm font-semibold tracking-wider text-korvane-muted uppercase">
        Top jeux les plus joués
      </h2>
      <ol className="flex flex-col gap-2">
        {games.map((game, index) => (
          <li
            key={game.id}
            className="flex items-center gap-4 rounded-xl border border-korvane-border bg-korvane-card px-4 py-3"
          >
            <span className="w-5 text-right font-mono text-xs text-korvane-muted">{index + 1}</span>
            <div className="flex h-10 w-10 shrink-0 items-center justify-center rounded-lg bg-korvane-accent/10 text-xs font-bold text-korvane-accent-text">
              {Array.from(game.name).slice(0, 2).join('').toUpperCase()}
            </div>
            <div className="min-w-0 flex-1">
              <p className="truncate text-sm font-medium text-korvane-text">{game.name}</p>
              <div className="mt-1.5 h-1 rounded-full bg-korvane-border">
                <div
                  data-testid="play-bar"
                  className="h-1 rounded-full bg-korvane-accent"
                  style={{ width: `${barPercent(game.total_play_time, longest)}%` }}
                />
              </div>
            </div>
            <span className="font-mono text-xs text-korvane-accent-text">{formatDuration(game.total_play_time)}</span>
          </li>
        ))}
      </ol>
    </section>
  );
}

function NoSessions() {
  return (
    <div className="flex flex-col items-center gap-2 py-16 text-center text-korvane-muted">
      <Gamepad2 size={48} className="opacity-30" aria-hidden="true" />
      <p className="text-sm">Aucune session de jeu pour le moment.</p>
      <p className="text-xs opacity-60">Lance un jeu pour commencer à suivre ton temps de jeu !</p>
    </div>
  );
}
