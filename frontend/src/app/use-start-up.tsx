// The four start-up loads, taken over in one step once all of them have answered.
import { useEffect } from 'react';
import { useLatest } from '../hooks/use-latest';
import { FAILURE_TEXTS, logFailure } from '../lib/failure-texts';
import { getAppVersion, getAutostartEnabled, loadDesktopState, loadTodos } from '../lib/native';
import { type DesktopState, type TodoItem, nothingClaimed } from '../lib/records';

export interface StartData {
  desktopState: DesktopState;
  appVersion: string;
  autostartEnabled: boolean;
  todos: TodoItem[];
}

/**
 * Each load falls back on its own, so the four settle together whichever fails. A desktop state
 * that cannot be read (a damaged file) counts as nothing claimed: the claim bubble then offers a
 * way on, where keeping the old state would leave a pet window with nothing to click.
 */
export async function loadStartData(): Promise<StartData> {
  const [desktopState, appVersion, autostartEnabled, todos] = await Promise.all([
    loadDesktopState().catch((error: unknown) => {
      logFailure(FAILURE_TEXTS.desktopStateLoad, error);
      return nothingClaimed();
    }),
    getAppVersion().catch(() => ''),
    getAutostartEnabled().catch((error: unknown) => {
      logFailure(FAILURE_TEXTS.autostartRead, error);
      return false;
    }),
    loadTodos().catch((error: unknown) => {
      logFailure(FAILURE_TEXTS.todosLoad, error);
      return [] as TodoItem[];
    }),
  ]);
  return { desktopState, appVersion, autostartEnabled, todos };
}

let early: Promise<StartData> | null = null;

/**
 * Sends the loads before the first render, so that the native side answers while the page
 * renders. The first mount takes them over; a later one loads again.
 */
export function beginStartUp(): void {
  early ??= loadStartData();
}

function takeStartData(): Promise<StartData> {
  const loads = early ?? loadStartData();
  early = null;
  return loads;
}

/** `started` takes the four results over in one step, once all of them have answered. */
export function useStartUp(started: (data: StartData) => void): void {
  const latest = useLatest(started);
  useEffect(() => {
    let live = true;
    void takeStartData().then((data) => {
      if (live) latest.current(data);
    });
    return () => {
      live = false;
    };
  }, [latest]);
}
