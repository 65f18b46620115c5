// The four start-up loads, taken over in one step once all of them have answered.
import { useEffect } from 'react';
import { FAILURE_TEXTS, logFailure } from '../lib/failure-texts';
import { getAppVersion, getAutostartEnabled, loadDesktopState, loadTodos } from '../lib/native';
import { type DesktopState, type TodoItem, nothingClaimed } from '../lib/records';
import type { RootState } from './use-root-state';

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

export function useStartUp(root: RootState): void {
  const { setDesktopState, setAppVersion, setAutostartEnabled, setAutostartStatus, setTodos, setClaimOpen, setIsReady } = root;
  useEffect(() => {
    let live = true;
    void takeStartData().then((data) => {
      if (!live) return;
      setDesktopState(data.desktopState);
      setAppVersion(data.appVersion);
      setAutostartEnabled(data.autostartEnabled);
      setAutostartStatus('idle');
      setTodos(data.todos);
      setClaimOpen(!data.desktopState.pet);
      setIsReady(true);
    });
    return () => {
      live = false;
    };
  }, [setDesktopState, setAppVersion, setAutostartEnabled, setAutostartStatus, setTodos, setClaimOpen, setIsReady]);
}
