// First: the start-up loads leave before React's DOM and the page's own modules are evaluated.
import './app/start-early';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './app/app';
import './app/page.css';

const root = createRoot(document.getElementById('root') as HTMLElement);
root.render(
  <StrictMode>
    <App />
  </StrictMode>,
);

// The page unmounts when it is unloaded, so that its clean-ups run: timers stop and the
// window's click-through is turned off before a reloaded page takes over.
window.addEventListener('pagehide', () => root.unmount(), { once: true });
// A page kept for the back button comes back unmounted; it starts afresh instead.
window.addEventListener('pageshow', (event) => {
  if (event.persisted) window.location.reload();
});
