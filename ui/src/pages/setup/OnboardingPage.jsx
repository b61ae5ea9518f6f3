import { useRef, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { ArrowLeft, ArrowRight, FolderOpen, Gamepad2, PartyPopper, Search } from 'lucide-react';
import { openFileDialog } from '../../lib/korvane.js';
import * as commands from '../../lib/commands.js';
import { fileNameOf } from '../../lib/romFiles.js';
import { ScanProgressView } from './ScanProgressView.jsx';

export const steps = ['welcome', 'folder', 'scan', 'summary'];
const UNRECOGNIZED_SHOWN = 20;

const primaryButton =
  'flex items-center justify-center gap-2 rounded-xl bg-korvane-welcome px-6 py-3 font-semibold text-white focus-ring hover:bg-korvane-welcome-hover focus-visible:ring-offset-2 focus-visible:ring-offset-korvane-bg';

/** First-run setup: choose the game folder, scan it and show what was found. */
export function OnboardingPage() {
  const [step, setStep] = useState('welcome');
  const [folder, setFolder] = useState('');
  const [result, setResult] = useState(null);
  const [scanError, setScanError] = useState(null);
  // A new scan view for each start, so a retry shows no progress of the scan that failed.
  const [scanAttempt, setScanAttempt] = useState(0);
  // Each scan start gets a number; answers of a scan the user cancelled are ignored.
  const scanRun = useRef(0);
  const navigate = useNavigate();

  async function chooseFolder() {
    try {
      const chosen = await openFileDialog({
        directory: true,
        multiple: false,
        title: 'Sélectionner le dossier de ROMs',
      });
      if (typeof chosen !== 'string') return;
      setFolder(chosen);
      await commands.updateSetting('roms_folder', chosen);
    } catch (error) {
      console.error('Erreur sélection dossier :', error);
    }
  }

  function showSummary(run, scanResult) {
    if (run !== scanRun.current) return;
    setResult(scanResult);
    setStep('summary');
  }

  function startScan() {
    scanRun.current += 1;
    const run = scanRun.current;
    setScanError(null);
    setScanAttempt((attempt) => attempt + 1);
    setStep('scan');
    commands.scanFolder(folder).then(
      (scanResult) => showSummary(run, scanResult),
      (error) => {
        console.error('Erreur scan :', error);
        if (run === scanRun.current) setScanError(String(error));
      },
    );
  }

  function cancelScan() {
    scanRun.current += 1;
    setStep('folder');
  }

  return (
    <div className="flex min-h-full items-center justify-center p-8">
      <div className="flex w-full max-w-[512px] flex-col gap-8">
        {step === 'welcome' ? <WelcomeStep onStart={() => setStep('folder')} /> : null}
        {step === 'folder' ? (
          <FolderStep folder={folder} onChoose={chooseFolder} onBack={() => setStep('welcome')} onScan={startScan} />
        ) : null}
        {step === 'scan' ? (
          <ScanProgressView
            key={scanAttempt}
            onComplete={(scanResult) => showSummary(scanRun.current, scanResult)}
            onCancel={cancelScan}
            onRetry={startScan}
            error={scanError}
          />
        ) : null}
        {step === 'summary' && result ? <SummaryStep result={result} onDone={() => navigate('/')} /> : null}
        <StepDots current={step} />
      </div>
    </div>
  );
}

function WelcomeStep({ onStart }) {
  return (
    <div className="flex flex-col items-center gap-6 text-center">
      <div className="rounded-2xl bg-korvane-card p-4">
        <Gamepad2 size={64} className="text-korvane-welcome" aria-hidden="true" />
      </div>
      <h1 className="text-3xl font-bold text-korvane-text">Your classics, ready to play.</h1>
      <p className="leading-relaxed text-korvane-muted">
        Your retro library, beautifully organized.
        <br />
        Let&apos;s get set up in a few steps.
      </p>
      <button type="button" aria-label="Start setup" onClick={onStart} className={primaryButton}>
        Get started
        <ArrowRight size={20} aria-hidden="true" />
      </button>
    </div>
  );
}

function FolderStep({ folder, onChoose, onBack, onScan }) {
  const chosen = folder !== '';
  return (
    <div className="flex flex-col gap-6">
      <div className="flex items-center gap-3">
        <div className="rounded-lg bg-korvane-card p-2">
          <FolderOpen size={24} className="text-korvane-welcome" aria-hidden="true" />
        </div>
        <div>
          <h1 className="text-xl font-bold text-korvane-text">Where are your games?</h1>
          <p className="text-sm text-korvane-muted">Select the folder containing your ROM files</p>
        </div>
      </div>

      <button
        type="button"
        aria-label="Select ROMs folder"
        onClick={onChoose}
        className="group flex w-full flex-col items-center gap-2 rounded-xl border-2 border-dashed border-korvane-border bg-korvane-surface p-6 focus-ring hover:border-korvane-welcome hover:bg-korvane-card"
      >
        <FolderOpen
          size={32}
          aria-hidden="true"
          className={chosen ? 'text-korvane-welcome' : 'text-korvane-muted group-hover:text-korvane-welcome'}
        />
        {chosen ? (
          <>
            <span className="w-full truncate text-sm font-medium text-korvane-text">{folder}</span>
            <span className="text-xs text-korvane-muted">Click to change</span>
          </>
        ) : (
          <span className="text-korvane-muted">Browse...</span>
        )}
      </button>

      <div className="flex items-center justify-between">
        <button
          type="button"
          aria-label="Back"
          onClick={onBack}
          className="flex items-center gap-2 rounded-lg px-2 py-1 text-sm text-korvane-muted focus-ring hover:text-korvane-text"
        >
          <ArrowLeft size={16} aria-hidden="true" />
          Back
        </button>
        <button
          type="button"
          aria-label="Scan folder"
          disabled={!chosen}
          onClick={onScan}
          className={`${primaryButton} disabled:cursor-not-allowed disabled:bg-korvane-card disabled:text-korvane-muted`}
        >
          <Search size={20} aria-hidden="true" />
          Scan
        </button>
      </div>
    </div>
  );
}

function SummaryTile({ value, label, valueClass }) {
  return (
    <div className="rounded-xl bg-korvane-card p-4">
      <p className={`text-2xl font-bold ${valueClass}`}>{value}</p>
      <p className="mt-1 text-xs text-korvane-muted">{label}</p>
    </div>
  );
}

function UnrecognizedFiles({ paths }) {
  const hidden = paths.length - UNRECOGNIZED_SHOWN;
  return (
    <details className="w-full text-left">
      <summary className="cursor-pointer text-sm text-korvane-muted focus-ring hover:text-korvane-text">
        {paths.length} unrecognized {paths.length > 1 ? 'files' : 'file'}
      </summary>
      <ul className="mt-2 flex max-h-32 flex-col gap-1 overflow-y-auto">
        {paths.slice(0, UNRECOGNIZED_SHOWN).map((path, index) => (
          <li key={`${index}:${path}`} className="shrink-0 truncate text-xs text-korvane-muted">
            {fileNameOf(path)}
          </li>
        ))}
        {hidden > 0 ? <li className="shrink-0 text-xs text-korvane-muted italic">... and {hidden} more</li> : null}
      </ul>
    </details>
  );
}

function SummaryStep({ result, onDone }) {
  return (
    <div className="flex flex-col items-center gap-6 text-center">
      <div className="rounded-2xl bg-korvane-card p-4">
        <PartyPopper size={64} className="text-korvane-celebration-mark" aria-hidden="true" />
      </div>
      <div>
        <h1 className="text-2xl font-bold text-korvane-text">You&apos;re all set.</h1>
        <p className="text-korvane-muted">Your library is ready.</p>
      </div>
      <div className="grid w-full grid-cols-3 gap-4">
        <SummaryTile value={result.total_found} label="Games found" valueClass="text-korvane-text" />
        <SummaryTile value={result.newly_added} label="New" valueClass="text-korvane-success" />
        <SummaryTile value={result.already_known} label="Known" valueClass="text-korvane-muted" />
      </div>
      {result.unrecognized.length > 0 ? <UnrecognizedFiles paths={result.unrecognized} /> : null}
      <button type="button" aria-label="Go to library" onClick={onDone} className={primaryButton}>
        Go to library
        <ArrowRight size={20} aria-hidden="true" />
      </button>
    </div>
  );
}

function StepDots({ current }) {
  return (
    <div aria-label="Étapes de configuration" className="mt-4 flex items-center justify-center gap-2">
      {steps.map((step) => (
        <span
          key={step}
          data-step={step}
          aria-current={step === current ? 'step' : undefined}
          className={`h-2 w-2 rounded-full transition-colors duration-300 ${step === current ? 'bg-korvane-welcome' : 'bg-korvane-border'}`}
        />
      ))}
    </div>
  );
}
