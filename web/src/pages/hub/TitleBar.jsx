// The hub's own title bar (the window has no system frame): a drag region with three buttons.
import { closeIcon, minusIcon, squareIcon } from '../../lib/icons.js';

// onQuit: offered as a "Quit" button where the desktop shows no tray icon (whose menu has it).
export function TitleBar({ win, onQuit = null }) {
  // Only a press on the bar itself moves the window; presses on its buttons do not.
  const onMouseDown = (event) => {
    if (event.button === 0 && event.target === event.currentTarget && event.detail < 2) {
      win.startDragging().catch(() => {});
    }
  };
  const onDoubleClick = (event) => {
    if (event.target === event.currentTarget) win.toggleMaximize().catch(() => {});
  };
  return (
    <div class="hub-titlebar" onMouseDown={onMouseDown} onDblClick={onDoubleClick}>
      {onQuit && (
        <button type="button" class="hub-quit" title="Quit Velquor Ziduviz: dictation and the agents' tools stop" onClick={onQuit}>
          Quit
        </button>
      )}
      <button type="button" aria-label="Minimize" title="Minimize" onClick={() => win.minimize().catch(() => {})}>
        {minusIcon(14)}
      </button>
      <button type="button" aria-label="Maximize" title="Maximize" onClick={() => win.toggleMaximize().catch(() => {})}>
        {squareIcon(12)}
      </button>
      <button type="button" aria-label="Close" title="Close (Velquor Ziduviz keeps running)" onClick={() => win.close().catch(() => {})}>
        {closeIcon(14)}
      </button>
    </div>
  );
}
