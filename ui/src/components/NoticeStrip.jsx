import { useControllerStore } from '../stores/controllerStore.js';
import { ControllerToastStack } from './ControllerToastStack.jsx';
import { ToastStack, useHostedToasts } from './ToastProvider.jsx';

const selectNoticeCount = (state) => state.notifications.length;

/**
 * Pad notices and toasts in a strip of their own along the bottom of the window, above the hints bar: while
 * one is shown the screen above ends higher, so none lies over a control at any window size.
 */
export function NoticeStrip() {
  const { toasts, removeToast } = useHostedToasts();
  const noticeCount = useControllerStore(selectNoticeCount);
  if (toasts.length === 0 && noticeCount === 0) return null;
  return (
    <div
      data-testid="notice-strip"
      className="relative z-[100] flex shrink-0 flex-wrap items-end justify-end gap-2 border-t border-korvane-border/30 px-4 py-2"
    >
      <ControllerToastStack />
      <ToastStack toasts={toasts} onClose={removeToast} />
    </div>
  );
}
