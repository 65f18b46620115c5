// The page root: holds the state, composes the stage and wires the Parts' hooks to it.
import { type CSSProperties, useCallback, useEffect, useMemo, useRef } from 'react';
import { ClaimBubble } from '../features/claim/claim-bubble';
import { useClaimHandOver } from '../features/claim/use-claim';
import { PetFigure } from '../features/pet/pet-figure';
import { usePetGestures } from '../features/pet/use-pet-gestures';
import { ScreenshotToast } from '../features/capture/screenshot-toast';
import { useCapture } from '../features/capture/use-capture';
import { PetMenu } from '../features/settings/pet-menu';
import { useAutostart } from '../features/settings/use-autostart';
import { SpeechBubble } from '../features/speech/speech-bubble';
import { useSpeech } from '../features/speech/use-speech';
import { ReminderCard } from '../features/reminders/reminder-card';
import { useReminders } from '../features/reminders/use-reminders';
import { TodoPanel } from '../features/todos/todo-panel';
import { useTodoList } from '../features/todos/use-todo-list';
import { UpdateBubble } from '../features/update/update-bubble';
import { useUpdates } from '../features/update/use-updates';
import { useLatest } from '../hooks/use-latest';
import { contextActionFor, pickShownAction, walkActionFor } from '../lib/action-rules';
import { FAILURE_TEXTS, logFailure } from '../lib/failure-texts';
import { isNative, restartApp, setWindowMode, writePetScale } from '../lib/native';
import { actionDisplayName, hasWalkAction } from '../lib/pet-actions';
import { dockChildren } from './dock-children';
import { steppedPetScale } from './pet-scale';
import { PetTools } from './pet-tools';
import { ScaleControls } from './scale-controls';
import { stageStyleVariables, uiScaleFor } from './stage-style';
import { useActionEngine } from './use-action-engine';
import { useClickThrough } from './use-click-through';
import { useRootState } from './use-root-state';
import { useStartUp } from './use-start-up';
import { pickWindowMode } from './window-mode';

const BADGE_TEXT = '单机版';
const LIFT_HINT = '松开左键，把我放下来';
export const SMART_UNAVAILABLE_REDUCED_MOTION = '系统已开启减少动态效果';
export const SMART_UNAVAILABLE_NO_WALK = '当前桌宠没有行走动作';

export function App() {
  const state = useRootState();
  const {
    desktopState,
    setDesktopState,
    appVersion,
    todos,
    isReady,
    claimOpen,
    setClaimOpen,
    todoOpen,
    setTodoOpen,
    todoTyping,
    setTodoTyping,
    menuOpen,
    setMenuOpen,
    updateOpen,
    setUpdateOpen,
    activeReminder,
    lifted,
    setLifted,
    manualAction,
    attentionAction,
    ambientAction,
    actionNonce,
    walking,
    facing,
    setPointerInside,
    setActivityTick,
    petScale,
    setPetScale,
    reducedMotion,
    speechText,
    setSpeechText,
    updateInfo,
    updateStatus,
    screenshotStatus,
    toast,
  } = state;

  // User activity: read by the sleep rule, and re-evaluates the smart action.
  const lastActivityAt = useRef(Date.now());
  const markActivity = useCallback(() => {
    lastActivityAt.current = Date.now();
    setActivityTick((tick) => tick + 1);
  }, [setActivityTick]);

  useStartUp(state);
  const engine = useActionEngine(state, markActivity, lastActivityAt);
  const { endManualAction, stopManualAction } = engine;

  // Values derived at every render.
  const pet = desktopState.pet;
  const hasPet = pet !== null;
  const openTodoCount = todos.filter((todo) => todo.completedAt === null || todo.completedAt === undefined).length;
  const canWalk = hasWalkAction(pet);
  const uiScale = uiScaleFor(petScale);
  const reminderUp = activeReminder !== null;
  const toastUp = toast !== null;
  const speechVisible =
    speechText !== '' && hasPet && !claimOpen && !updateOpen && !todoOpen && !reminderUp && !menuOpen && !toastUp;
  const updateAvailable = updateInfo?.available === true && updateStatus !== 'ready';
  const flags = { claimOpen, hasPet, todoOpen, updateOpen, menuOpen, reminderUp, toastUp, lifted, speechVisible };
  const windowMode = pickWindowMode(flags);
  const shown = new Set(dockChildren(flags));
  const shownAction = pickShownAction(pet, {
    attentionAction,
    contextAction: contextActionFor(pet, { todoTyping, todoOpen, menuOpen, updateOpen }),
    lifted,
    manualAction,
    ambientAction,
    walkAction: walking ? walkActionFor(pet, facing) : null,
  });

  useSpeech({ isReady, pet, action: shownAction.action, actionNonce, setSpeechText });
  const todoList = useTodoList({ ...state, markActivity, startAttention: engine.startAttention });
  useReminders({
    ...state,
    hasPet,
    reopenClaim: () => setClaimOpen(true),
    startAttention: engine.startAttention,
    closeForCard: () => {
      setClaimOpen(false);
      setUpdateOpen(false);
      setMenuOpen(false);
      setTodoOpen(false);
    },
  });
  const updates = useUpdates({ ...state, endManualAction, startAttention: engine.startAttention });
  const { toggleAutostart } = useAutostart({ ...state, markActivity });
  const capture = useCapture({ ...state, markActivity });
  useClickThrough(isReady, useLatest(lifted));

  useEffect(() => {
    setWindowMode(windowMode, petScale).catch((error: unknown) => logFailure(FAILURE_TEXTS.windowMode, error));
  }, [windowMode, petScale]);

  const changePetScale = useCallback(
    (step: number) => {
      markActivity();
      setPetScale((scale) => {
        const next = steppedPetScale(scale, step);
        writePetScale(next);
        return next;
      });
    },
    [markActivity, setPetScale],
  );

  const handOverClaim = useClaimHandOver((next) => {
    markActivity();
    setDesktopState(next);
    setClaimOpen(false);
  });

  const gestures = usePetGestures({
    menuAllowed: hasPet && !claimOpen,
    markActivity,
    onPress: () => {
      setMenuOpen(false);
      setUpdateOpen(false);
      setTodoOpen(false);
      setTodoTyping(false);
    },
    onOpenMenu: () => {
      endManualAction();
      setUpdateOpen(false);
      setTodoOpen(false);
      setTodoTyping(false);
      setMenuOpen(true);
    },
    startManualAction: engine.startManualAction,
    endManualAction,
    setLifted,
  });

  const stageClass = [
    'desktop-stage',
    isNative ? 'is-native' : 'is-browser-preview',
    `mode-${windowMode}`,
    hasPet ? 'has-pet' : 'has-no-pet',
    isReady ? 'is-ready' : '',
  ]
    .filter(Boolean)
    .join(' ');
  const stageStyle = useMemo(() => stageStyleVariables(petScale) as CSSProperties, [petScale]);

  // Props the menu takes from the root besides the state.
  const menuExtras = {
    selectedAction: manualAction,
    incompleteTodoCount: openTodoCount,
    updateAvailable,
    canSmartWalk: canWalk && !reducedMotion,
    smartUnavailableReason: reducedMotion ? SMART_UNAVAILABLE_REDUCED_MOTION : SMART_UNAVAILABLE_NO_WALK,
    uiScale,
  };

  return (
    <main className={stageClass} style={stageStyle}>
      <div
        className="pet-dock"
        onPointerEnter={() => {
          markActivity();
          setPointerInside(true);
        }}
        onPointerLeave={() => setPointerInside(false)}
      >
        {shown.has('claim-bubble') ? (
          <ClaimBubble
            hasPet={hasPet}
            onClaimed={handOverClaim}
            onCancel={() => setClaimOpen(false)}
          />
        ) : null}
        {shown.has('update-bubble') ? (
          <UpdateBubble
            info={updateInfo}
            status={updateStatus}
            progress={state.updateProgress}
            error={state.updateError}
            onInstall={updates.startUpdateInstall}
            onLater={updates.postponeUpdate}
            onRestart={() => void restartApp()}
          />
        ) : null}
        {shown.has('todo-panel') ? (
          <TodoPanel
            todos={todos}
            onSave={todoList.saveTodo}
            onToggle={todoList.toggleTodoCompleted}
            onDelete={todoList.removeTodo}
            onTypingChange={setTodoTyping}
            onClose={() => {
              setTodoOpen(false);
              setTodoTyping(false);
            }}
          />
        ) : null}
        {shown.has('reminder-card') && activeReminder ? (
          <ReminderCard
            todo={activeReminder}
            onDismiss={() => state.setActiveReminder(null)}
            onComplete={() => todoList.toggleTodoCompleted(activeReminder)}
            onOpen={() => {
              state.setActiveReminder(null);
              endManualAction();
              setTodoOpen(true);
            }}
          />
        ) : null}
        {shown.has('screenshot-toast') && toast ? <ScreenshotToast toast={toast} onCopyError={capture.copyErrorText} /> : null}
        {shown.has('speech-bubble') ? <SpeechBubble text={speechText} /> : null}
        <PetFigure
          pet={pet}
          lifted={lifted}
          action={shownAction.action}
          facing={facing}
          actionNonce={actionNonce}
          scale={petScale}
          onPointerDown={gestures.onPointerDown}
          onPointerMove={gestures.onPointerMove}
          onPointerUp={gestures.onPointerUp}
          onPointerCancel={gestures.onPointerCancel}
          onContextMenu={gestures.onContextMenu}
        />
        {shown.has('scale-controls') ? <ScaleControls scale={petScale} onStep={changePetScale} /> : null}
        {shown.has('pet-tools') ? (
          <PetTools
            activeActionName={manualAction === null ? null : actionDisplayName(pet, manualAction)}
            onStopAction={stopManualAction}
            openTodoCount={openTodoCount}
            todoOpen={todoOpen}
            menuOpen={menuOpen}
            capturing={screenshotStatus === 'capturing'}
            updateAvailable={updateAvailable}
            onTodo={() => {
              markActivity();
              endManualAction();
              setUpdateOpen(false);
              setMenuOpen(false);
              setTodoTyping(false);
              setTodoOpen((open) => !open);
            }}
            onCapture={capture.captureRegion}
            onReplace={() => {
              endManualAction();
              setUpdateOpen(false);
              setMenuOpen(false);
              setTodoOpen(false);
              setTodoTyping(false);
              setClaimOpen(true);
            }}
            onSettings={() => {
              endManualAction();
              setUpdateOpen(false);
              setTodoOpen(false);
              setTodoTyping(false);
              setMenuOpen((open) => !open);
            }}
          />
        ) : null}
        {shown.has('standalone-badge') ? (
          <span className="standalone-badge" aria-hidden="true">
            {BADGE_TEXT}
          </span>
        ) : null}
        {shown.has('pet-menu') && pet ? (
          <PetMenu
            {...state}
            {...menuExtras}
            pet={pet}
            appVersion={appVersion}
            onDefaultAction={stopManualAction}
            onAction={(name) => engine.startManualAction(name, true)}
            onSmartToggle={engine.toggleSmartAction}
            onAutostartToggle={toggleAutostart}
            onTodo={() => {
              endManualAction();
              setMenuOpen(false);
              setUpdateOpen(false);
              setTodoTyping(false);
              setTodoOpen(true);
            }}
            onScreenshot={capture.captureRegion}
            onCheckUpdate={() => (updateAvailable ? updates.openUpdatePrompt() : updates.runUpdateCheck(true))}
            onReplace={() => {
              endManualAction();
              setMenuOpen(false);
              setUpdateOpen(false);
              setTodoTyping(false);
              setClaimOpen(true);
            }}
            onClose={() => setMenuOpen(false)}
          />
        ) : null}
        {shown.has('lift-hint') ? <div className="lift-hint">{LIFT_HINT}</div> : null}
      </div>
    </main>
  );
}
