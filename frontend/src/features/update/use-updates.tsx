// The root's update handlers: timed and manual checks, the prompt, the install with its progress, the snooze.
import { useCallback, useEffect, useRef, useState } from 'react';
import { ATTENTION } from '../../lib/action-rules';
import { errorText } from '../../lib/error-text';
import { FAILURE_TEXTS, logFailure } from '../../lib/failure-texts';
import { checkAppUpdate, installAppUpdate, snoozeUpdate, updatePromptAllowed } from '../../lib/native';
import type { AppUpdateStatus } from '../../lib/records';
import {
  CHECK_FAILED_TEXT,
  type DownloadProgress,
  NO_PROGRESS,
  type UpdateStatus,
  applyDownloadEvent,
  installRunning,
  isUpdateAvailable,
  mayCheck,
  noUpdateMessage,
} from '../../lib/update-rules';

const FIRST_CHECK_MS = 8_000;
const DAILY_CHECK_MS = 86_400_000;
const MESSAGE_MS = 2_600;

export interface UpdateDeps {
  isReady: boolean;
  /** Opens the prompt (closing the menu and the to-do panel). */
  openPrompt: () => void;
  closePrompt: () => void;
  endManualAction: () => void;
  startAttention: (names: readonly string[], repeats?: number) => unknown;
  clearAttention: () => void;
}

export function useUpdates(deps: UpdateDeps) {
  const [updateInfo, setUpdateInfo] = useState<AppUpdateStatus | null>(null);
  const [updateStatus, setUpdateStatus] = useState<UpdateStatus>('idle');
  const [updateProgress, setUpdateProgress] = useState<DownloadProgress>(NO_PROGRESS);
  const [updateError, setUpdateError] = useState('');
  const [updateMessage, setUpdateMessage] = useState('');
  const latest = useRef({ ...deps, updateInfo, updateStatus });
  latest.current = { ...deps, updateInfo, updateStatus };
  const checkInFlight = useRef(false);
  /**
   * The install's status as soon as it changes, ahead of the re-render: a check's answer may come
   * between the click and the render, and must then change nothing.
   */
  const installStatus = useRef<UpdateStatus | null>(null);
  /** Counts installs started, so that a check which overlapped one is known when it answers. */
  const installsStarted = useRef(0);
  const currentStatus = useCallback((): UpdateStatus => installStatus.current ?? latest.current.updateStatus, []);
  const messageTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const showUpdateMessage = useCallback((text: string) => {
    if (messageTimer.current !== null) clearTimeout(messageTimer.current);
    setUpdateMessage(text);
    messageTimer.current = setTimeout(() => {
      messageTimer.current = null;
      setUpdateMessage('');
    }, MESSAGE_MS);
  }, []);

  const openUpdatePrompt = useCallback(() => {
    const d = latest.current;
    d.openPrompt();
    d.endManualAction();
    d.startAttention(ATTENTION.updatePrompt.names, ATTENTION.updatePrompt.repeats);
  }, []);

  const runUpdateCheck = useCallback(
    (manual: boolean) => {
      // Once the update is ready, the user who asks is shown the prompt with its restart.
      if (manual && currentStatus() === 'ready') {
        openUpdatePrompt();
        return;
      }
      if (!mayCheck(checkInFlight.current, currentStatus())) return;
      checkInFlight.current = true;
      setUpdateStatus('checking');
      setUpdateError('');
      const installsBefore = installsStarted.current;
      // An install started while the check ran: the prompt belongs to it, also once it has failed.
      const overtaken = () => installsStarted.current !== installsBefore;
      checkAppUpdate()
        .then(
          (answer) => {
            if (overtaken()) return;
            const d = latest.current;
            if (answer.available) {
              setUpdateInfo(answer);
              setUpdateStatus('available');
              if (manual || (answer.version !== null && updatePromptAllowed(answer.version))) openUpdatePrompt();
            } else {
              // Nothing is on offer any more: a prompt left open would name no version and install nothing.
              setUpdateInfo(null);
              setUpdateStatus('idle');
              d.closePrompt();
              if (manual) showUpdateMessage(noUpdateMessage(answer));
            }
          },
          (error: unknown) => {
            logFailure(FAILURE_TEXTS.updateCheck, errorText(error));
            if (overtaken()) return;
            const d = latest.current;
            setUpdateStatus(d.updateInfo?.available ? 'available' : 'idle');
            if (manual) showUpdateMessage(CHECK_FAILED_TEXT);
          },
        )
        .finally(() => {
          checkInFlight.current = false;
        });
    },
    [currentStatus, openUpdatePrompt, showUpdateMessage],
  );

  const startUpdateInstall = useCallback(() => {
    const d = latest.current;
    if (d.updateInfo === null || installRunning(currentStatus())) return;
    const show = (status: UpdateStatus) => {
      installStatus.current = installRunning(status) ? status : null;
      setUpdateStatus(status);
    };
    installsStarted.current += 1;
    show('downloading');
    setUpdateError('');
    setUpdateProgress(NO_PROGRESS);
    installAppUpdate((message) => setUpdateProgress((progress) => applyDownloadEvent(progress, message))).then(
      () => show('ready'),
      (error: unknown) => {
        setUpdateError(errorText(error));
        show('error');
      },
    );
  }, [currentStatus]);

  const postponeUpdate = useCallback(() => {
    const d = latest.current;
    if (d.updateInfo?.version) snoozeUpdate(d.updateInfo.version);
    d.closePrompt();
    d.clearAttention();
  }, []);

  // Timed checks: 8 s after readiness, then every 24 h counted from readiness.
  const { isReady } = deps;
  useEffect(() => {
    if (!isReady) return undefined;
    const first = setTimeout(() => runUpdateCheck(false), FIRST_CHECK_MS);
    const daily = setInterval(() => runUpdateCheck(false), DAILY_CHECK_MS);
    return () => {
      clearTimeout(first);
      clearInterval(daily);
    };
  }, [isReady, runUpdateCheck]);

  useEffect(
    () => () => {
      if (messageTimer.current !== null) clearTimeout(messageTimer.current);
    },
    [],
  );

  return {
    updateInfo,
    updateStatus,
    updateProgress,
    updateError,
    updateMessage,
    updateAvailable: isUpdateAvailable(updateInfo, updateStatus),
    runUpdateCheck,
    openUpdatePrompt,
    startUpdateInstall,
    postponeUpdate,
  };
}
