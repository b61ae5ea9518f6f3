import { ControllerToastStack } from './ControllerToastStack.jsx';
import { ToastStack, useHostedToasts } from './ToastProvider.jsx';

/** Custom property holding the strip's height, kept free above the hints bar on every screen. */
export const NOTICES_HEIGHT_PROPERTY = '--korvane-notices-height';
export const NOTICES_HEIGHT = '76px';

/**
 * Pad notices and toasts in a strip of their own along the bottom of the window, above the hints bar. The strip
 * keeps its height whether or not something shows in it, so a notice coming or going never moves a control,
 * and it draws nothing over the screen: what does not fit is cut at its edges.
 */
export function NoticeStrip() {
  const { toasts, removeToast } = useHostedToasts();
  return (
    <div
      data-testid="notice-strip"
      className="relative z-[100] flex h-(--korvane-notices-height) shrink-0 flex-nowrap items-center justify-end gap-2 overflow-hidden border-t border-korvane-border/30 px-4 py-1"
    >
      <ControllerToastStack />
      <ToastStack toasts={toasts} onClose={removeToast} />
    </div>
  );
}
