// The whole state of the page, in one place: each value with its setter, under the names the
// children take as props.
import { useState } from 'react';
import type { Facing } from '../lib/action-rules';
import { readPetScale, readSmartAction } from '../lib/native';
import { type AppUpdateStatus, type DesktopState, type TodoItem, nothingClaimed } from '../lib/records';
import { useReducedMotion } from '../hooks/use-reduced-motion';

export type AutostartStatus = 'loading' | 'idle' | 'saving';
export type UpdateStatus = 'idle' | 'checking' | 'available' | 'downloading' | 'ready' | 'error';
export type ScreenshotStatus = 'idle' | 'capturing';

export interface UpdateProgress {
  downloaded: number;
  total: number | null;
}

export interface Toast {
  message: string;
  tone: 'success' | 'error';
}

export function useRootState() {
  const [desktopState, setDesktopState] = useState<DesktopState>(nothingClaimed);
  const [appVersion, setAppVersion] = useState('');
  const [todos, setTodos] = useState<TodoItem[]>([]);
  const [isReady, setIsReady] = useState(false);
  const [claimOpen, setClaimOpen] = useState(false);
  const [todoOpen, setTodoOpen] = useState(false);
  const [todoTyping, setTodoTyping] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const [updateOpen, setUpdateOpen] = useState(false);
  const [activeReminder, setActiveReminder] = useState<TodoItem | null>(null);
  const [lifted, setLifted] = useState(false);
  const [manualAction, setManualAction] = useState<string | null>(null);
  const [attentionAction, setAttentionAction] = useState<string | null>(null);
  const [ambientAction, setAmbientAction] = useState<string | null>(null);
  const [actionNonce, setActionNonce] = useState(0);
  const [walking, setWalking] = useState(false);
  const [facing, setFacing] = useState<Facing>('left');
  const [pointerInside, setPointerInside] = useState(false);
  const [activityTick, setActivityTick] = useState(0);
  const [smartEnabled, setSmartEnabled] = useState(readSmartAction);
  const [petScale, setPetScale] = useState(readPetScale);
  const reducedMotion = useReducedMotion();
  const [speechText, setSpeechText] = useState('');
  const [autostartEnabled, setAutostartEnabled] = useState(false);
  const [autostartStatus, setAutostartStatus] = useState<AutostartStatus>('loading');
  const [autostartMessage, setAutostartMessage] = useState('');
  const [updateInfo, setUpdateInfo] = useState<AppUpdateStatus | null>(null);
  const [updateStatus, setUpdateStatus] = useState<UpdateStatus>('idle');
  const [updateProgress, setUpdateProgress] = useState<UpdateProgress>({ downloaded: 0, total: null });
  const [updateError, setUpdateError] = useState('');
  const [updateMessage, setUpdateMessage] = useState('');
  const [screenshotStatus, setScreenshotStatus] = useState<ScreenshotStatus>('idle');
  const [toast, setToast] = useState<Toast | null>(null);

  return {
    desktopState, setDesktopState,
    appVersion, setAppVersion,
    todos, setTodos,
    isReady, setIsReady,
    claimOpen, setClaimOpen,
    todoOpen, setTodoOpen,
    todoTyping, setTodoTyping,
    menuOpen, setMenuOpen,
    updateOpen, setUpdateOpen,
    activeReminder, setActiveReminder,
    lifted, setLifted,
    manualAction, setManualAction,
    attentionAction, setAttentionAction,
    ambientAction, setAmbientAction,
    actionNonce, setActionNonce,
    walking, setWalking,
    facing, setFacing,
    pointerInside, setPointerInside,
    activityTick, setActivityTick,
    smartEnabled, setSmartEnabled,
    petScale, setPetScale,
    reducedMotion,
    speechText, setSpeechText,
    autostartEnabled, setAutostartEnabled,
    autostartStatus, setAutostartStatus,
    autostartMessage, setAutostartMessage,
    updateInfo, setUpdateInfo,
    updateStatus, setUpdateStatus,
    updateProgress, setUpdateProgress,
    updateError, setUpdateError,
    updateMessage, setUpdateMessage,
    screenshotStatus, setScreenshotStatus,
    toast, setToast,
  };
}

export type RootState = ReturnType<typeof useRootState>;
