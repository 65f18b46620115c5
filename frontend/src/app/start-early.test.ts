// The page's entry sends its start-up loads before React's DOM and the page's own modules are
// evaluated: those take tens of milliseconds that the native side can spend answering.
import { afterEach, expect, test, vi } from 'vitest';

const events: string[] = [];

vi.mock('react-dom/client', () => {
  events.push('react-dom');
  return { createRoot: () => ({ render: () => undefined, unmount: () => undefined }) };
});
vi.mock('./app', () => {
  events.push('app');
  return { App: () => null };
});

afterEach(() => {
  vi.unstubAllGlobals();
});

test('the start-up loads are sent before the rest of the page is evaluated', async () => {
  const bridge = {
    invoke: (command: string) => {
      events.push(command);
      return new Promise(() => undefined);
    },
    Channel: class {
      onmessage = null;
    },
    convertFileSrc: (path: string) => path,
  };
  vi.stubGlobal('window', { __NIMB_BRIDGE__: bridge, location: { search: '' }, addEventListener: () => undefined });
  vi.stubGlobal('document', { getElementById: () => ({}) });

  await import('../main');

  const firstOther = events.findIndex((event) => event === 'react-dom' || event === 'app');
  expect(events.slice(0, firstOther).sort()).toEqual(
    ['get_autostart_enabled', 'load_desktop_state', 'load_todos', 'shell|app_version'].sort(),
  );
  expect(events.slice(firstOther).sort()).toEqual(['app', 'react-dom']);
});
