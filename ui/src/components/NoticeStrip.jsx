import { ControllerHintsBar } from './ControllerHintsBar.jsx';
import { ControllerToastStack } from './ControllerToastStack.jsx';
import { ToastStack, useHostedToasts } from './ToastProvider.jsx';
import { UpdateBanner } from './UpdateBanner.jsx';

/** Custom property holding the strip's height, kept free at the bottom of every screen. */
export const NOTICES_HEIGHT_PROPERTY = '--korvane-notices-height';
export const NOTICES_HEIGHT = '76px';

/**
 * What comes and goes, in a strip of its own along the bottom of the window: the pad's hints on the left, the
 * update notice, the pad notices and the toasts on the right. The strip keeps its height whether or not something
 * shows in it, so nothing coming or going moves a control.
 */
export function NoticeStrip({ hints }) {
  const { toasts, removeToast } = useHostedToasts();
  return (
    <div
      data-testid="notice-strip"
      className="relative z-[100] flex h-(--korvane-notices-height) shrink-0 flex-nowrap items-center gap-4 border-t border-korvane-border/30 px-4 py-1"
    >
      <ControllerHintsBar hints={hints} />
      {/* Whatever does not fit is cut at the hints' edge, never drawn over them. */}
      <div className="flex min-w-0 flex-1 flex-nowrap items-center justify-end gap-2 [overflow-x:clip]">
        <UpdateBanner />
        <ControllerToastStack />
        <ToastStack toasts={toasts} onClose={removeToast} />
      </div>
    </div>
  );
}
