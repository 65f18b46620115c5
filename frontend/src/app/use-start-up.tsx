// The four start-up loads, taken over in one step once all have answered.
import { useEffect } from 'react';
import { FAILURE_TEXTS, logFailure } from '../lib/failure-texts';
import { getAppVersion, getAutostartEnabled, loadDesktopState, loadTodos } from '../lib/native';
import type { DesktopState, TodoItem } from '../lib/records';
import type { RootState } from './use-root-state';

export interface StartData {
  desktopState: DesktopState;
  appVersion: string;
  autostartEnabled: boolean;
  todos: TodoItem[];
}

/** A failed desktop state fails the whole load; the other three fall back. */
export function loadStartData(): Promise<StartData> {
  return Promise.all([
    loadDesktopState(),
    getAppVersion().catch(() => ''),
    getAutostartEnabled().catch((error: unknown) => {
      logFailure(FAILURE_TEXTS.autostartRead, error);
      return false;
    }),
    loadTodos().catch((error: unknown) => {
      logFailure(FAILURE_TEXTS.todosLoad, error);
      return [] as TodoItem[];
    }),
  ]).then(([desktopState, appVersion, autostartEnabled, todos]) => ({ desktopState, appVersion, autostartEnabled, todos }));
}

export function useStartUp(root: RootState): void {
  const { setDesktopState, setAppVersion, setAutostartEnabled, setAutostartStatus, setTodos, setClaimOpen, setIsReady } = root;
  useEffect(() => {
    let live = true;
    loadStartData()
      .then((data) => {
        if (!live) return;
        setDesktopState(data.desktopState);
        setAppVersion(data.appVersion);
        setAutostartEnabled(data.autostartEnabled);
        setAutostartStatus('idle');
        setTodos(data.todos);
        setClaimOpen(!data.desktopState.pet);
      })
      .catch(() => undefined)
      .finally(() => {
        if (live) setIsReady(true);
      });
    return () => {
      live = false;
    };
  }, [setDesktopState, setAppVersion, setAutostartEnabled, setAutostartStatus, setTodos, setClaimOpen, setIsReady]);
}
