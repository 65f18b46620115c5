// The page root: holds the state the features share, composes the stage and wires the
// features' hooks to it, each with the inputs it reads.
import { type CSSProperties, useCallback, useEffect, useMemo, useReducer, useState } from 'react';
import { ClaimBubble } from '../features/claim/claim-bubble';
import { useClaimHandOver } from '../features/claim/use-claim';
import { PetFigure } from '../features/pet/pet-figure';
import { useBehaviour } from '../features/pet/use-behaviour';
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
import { useReducedMotion } from '../hooks/use-reduced-motion';
import { contextActionFor, pickShownAction, walkActionFor } from '../lib/action-rules';
import { FAILURE_TEXTS, logFailure } from '../lib/failure-texts';
import { isNative, readPetScale, restartApp, setWindowMode, writePetScale } from '../lib/native';
import { actionDisplayName, hasWalkAction } from '../lib/pet-actions';
import { type DesktopState, type TodoItem, nothingClaimed } from '../lib/records';
import { dockChildren } from './dock-children';
import { NO_PANELS, type PanelEvent, panelFlags, panelStep } from './panels';
import { steppedPetScale } from './pet-scale';
import { PetTools } from './pet-tools';
import { ScaleControls } from './scale-controls';
import { stageStyleVariables } from './stage-style';
import { useClickThrough } from './use-click-through';
import { useStartUp } from './use-start-up';
import { pickWindowMode } from './window-mode';

const BADGE_TEXT = '单机版';
const LIFT_HINT = '松开左键，把我放下来';
export const SMART_UNAVAILABLE_REDUCED_MOTION = '系统已开启减少动态效果';
export const SMART_UNAVAILABLE_NO_WALK = '当前桌宠没有行走动作';

export function App() {
  const [desktopState, setDesktopState] = useState<DesktopState>(nothingClaimed);
  const [appVersion, setAppVersion] = useState('');
  const [todos, setTodos] = useState<TodoItem[]>([]);
  const [isReady, setIsReady] = useState(false);
  const [lifted, setLifted] = useState(false);
  const [pointerInside, setPointerInside] = useState(false);
  const [petScale, setPetScale] = useState(readPetScale);
  const reducedMotion = useReducedMotion();
  const [panels, panelEvent] = useReducer(panelStep, NO_PANELS);
  const { claimOpen, todoOpen, updateOpen, menuOpen, todoTyping, reminderUp, waitedOn } = panelFlags(panels);
  const activeReminder = panels.card;

  const pet = desktopState.pet;
  const hasPet = pet !== null;
  const hasPetNow = useLatest(hasPet);

  const closeMenu = useCallback(() => panelEvent({ type: 'menu-closed' }), []);
  const behaviour = useBehaviour({
    pet,
    page: { isReady, reducedMotion, claimOpen, updateOpen, menuOpen, todoOpen, reminderUp, lifted, pointerInside },
    onCloseMenu: closeMenu,
  });
  const { view, markActivity, startManualAction, stopManualAction, endManualAction, startAttention } = behaviour;

  const autostart = useAutostart(markActivity);
  useStartUp((data) => {
    setDesktopState(data.desktopState);
    setAppVersion(data.appVersion);
    autostart.loaded(data.autostartEnabled);
    setTodos(data.todos);
    panelEvent({ type: 'started', hasPet: Boolean(data.desktopState.pet) });
    setIsReady(true);
  });

  // Values derived at every render.
  const openTodoCount = todos.filter((todo) => todo.completedAt === null || todo.completedAt === undefined).length;
  const canWalk = hasWalkAction(pet);
  const shownAction = pickShownAction(pet, {
    attentionAction: view.attentionAction,
    contextAction: contextActionFor(pet, { todoTyping, ...waitedOn }),
    lifted,
    manualAction: view.manualAction,
    ambientAction: view.ambientAction,
    walkAction: view.walking ? walkActionFor(pet, view.facing) : null,
  });

  const speechText = useSpeech({ isReady, pet, action: shownAction.action, actionNonce: view.actionNonce });
  const finished = useCallback((id: string) => panelEvent({ type: 'todo-finished', id, hasPet: hasPetNow.current }), [hasPetNow]);
  const todoList = useTodoList({ setTodos, finished, markActivity, startAttention });
  const showCard = useCallback((todo: TodoItem) => panelEvent({ type: 'card-up', todo }), []);
  useReminders({ isReady, todos, setTodos, activeReminder, showCard, startAttention });
  const updates = useUpdates({
    isReady,
    openPrompt: () => panelEvent({ type: 'update-offered' }),
    closePrompt: () => panelEvent({ type: 'update-closed' }),
    endManualAction,
    startAttention,
    clearAttention: behaviour.clearAttention,
  });
  const capture = useCapture({ markActivity, closeMenu });
  useClickThrough(isReady, useLatest(lifted));

  const { toast } = capture;
  const toastUp = toast !== null;
  const speechVisible =
    speechText !== '' && hasPet && !claimOpen && !updateOpen && !todoOpen && !reminderUp && !menuOpen && !toastUp;
  const { updateAvailable } = updates;
  const flags = { claimOpen, hasPet, todoOpen, updateOpen, menuOpen, reminderUp, toastUp, lifted, speechVisible };
  const windowMode = pickWindowMode(flags);
  const shown = new Set(dockChildren(flags));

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
    [markActivity],
  );

  const handOverClaim = useClaimHandOver((next) => {
    markActivity();
    setDesktopState(next);
    panelEvent({ type: 'claim-closed' });
  });

  const reportTyping = useCallback((typing: boolean) => panelEvent({ type: 'typing', typing }), []);
  /** The user's controls that open or switch panels end the manual action quietly first. */
  const control = (event: PanelEvent) => () => {
    endManualAction();
    panelEvent(event);
  };

  const gestures = usePetGestures({
    menuAllowed: hasPet && !claimOpen,
    markActivity,
    onPress: () => panelEvent({ type: 'pet-pressed' }),
    onOpenMenu: control({ type: 'menu-asked' }),
    startManualAction,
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
          <ClaimBubble hasPet={hasPet} onClaimed={handOverClaim} onCancel={() => panelEvent({ type: 'claim-closed' })} />
        ) : null}
        {shown.has('update-bubble') ? (
          <UpdateBubble
            info={updates.updateInfo}
            status={updates.updateStatus}
            progress={updates.updateProgress}
            error={updates.updateError}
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
            onTypingChange={reportTyping}
            onClose={() => panelEvent({ type: 'todo-closed' })}
          />
        ) : null}
        {shown.has('reminder-card') && activeReminder ? (
          <ReminderCard
            todo={activeReminder}
            onDismiss={() => panelEvent({ type: 'card-dismissed', hasPet })}
            onComplete={() => todoList.toggleTodoCompleted(activeReminder)}
            onOpen={control({ type: 'card-opened', hasPet })}
          />
        ) : null}
        {shown.has('screenshot-toast') && toast ? <ScreenshotToast toast={toast} onCopyError={capture.copyErrorText} /> : null}
        {shown.has('speech-bubble') ? <SpeechBubble text={speechText} /> : null}
        <PetFigure
          pet={pet}
          lifted={lifted}
          action={shownAction.action}
          facing={view.facing}
          actionNonce={view.actionNonce}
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
            activeActionName={view.manualAction === null ? null : actionDisplayName(pet, view.manualAction)}
            onStopAction={stopManualAction}
            openTodoCount={openTodoCount}
            todoOpen={todoOpen}
            menuOpen={menuOpen}
            capturing={capture.screenshotStatus === 'capturing'}
            updateAvailable={updateAvailable}
            onTodo={() => {
              markActivity();
              control({ type: 'todo-button' })();
            }}
            onCapture={capture.captureRegion}
            onReplace={control({ type: 'replace-chosen' })}
            onSettings={control({ type: 'settings-button' })}
          />
        ) : null}
        {shown.has('standalone-badge') ? (
          <span className="standalone-badge" aria-hidden="true">
            {BADGE_TEXT}
          </span>
        ) : null}
        {shown.has('pet-menu') && pet ? (
          <PetMenu
            pet={pet}
            appVersion={appVersion}
            selectedAction={view.manualAction}
            smartEnabled={view.smartEnabled}
            canSmartWalk={canWalk && !reducedMotion}
            smartUnavailableReason={reducedMotion ? SMART_UNAVAILABLE_REDUCED_MOTION : SMART_UNAVAILABLE_NO_WALK}
            autostartEnabled={autostart.autostartEnabled}
            autostartStatus={autostart.autostartStatus}
            autostartMessage={autostart.autostartMessage}
            updateStatus={updates.updateStatus}
            updateAvailable={updateAvailable}
            updateMessage={updates.updateMessage}
            screenshotStatus={capture.screenshotStatus}
            incompleteTodoCount={openTodoCount}
            onDefaultAction={stopManualAction}
            onAction={(name) => startManualAction(name, true)}
            onSmartToggle={behaviour.toggleSmartAction}
            onAutostartToggle={autostart.toggleAutostart}
            onTodo={control({ type: 'todo-chosen' })}
            onScreenshot={capture.captureRegion}
            onCheckUpdate={() => (updateAvailable ? updates.openUpdatePrompt() : updates.runUpdateCheck(true))}
            onReplace={control({ type: 'replace-chosen' })}
            onClose={closeMenu}
          />
        ) : null}
        {shown.has('lift-hint') ? <div className="lift-hint">{LIFT_HINT}</div> : null}
      </div>
    </main>
  );
}
