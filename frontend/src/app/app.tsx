// The page root: start-up loads, the window mode, the pet scale and the stage with its dock.
import { type CSSProperties, useCallback, useEffect, useMemo, useState } from 'react';
import { ClaimBubble } from '../features/claim/claim-bubble';
import { PetFigure } from '../features/pet/pet-figure';
import { PetMenu } from '../features/settings/pet-menu';
import { TodoPanel } from '../features/todos/todo-panel';
import { FAILURE_TEXTS, logFailure } from '../lib/failure-texts';
import {
  closeAppWindow,
  getAppVersion,
  getAutostartEnabled,
  isNative,
  loadDesktopState,
  loadTodos,
  readPetScale,
  setWindowMode,
  writePetScale,
} from '../lib/native';
import { type DesktopState, type TodoItem, nothingClaimed } from '../lib/records';
import { dockChildren } from './dock-children';
import { steppedPetScale } from './pet-scale';
import { PetTools } from './pet-tools';
import { ScaleControls } from './scale-controls';
import { stageStyleVariables } from './stage-style';
import { pickWindowMode } from './window-mode';

const BADGE_TEXT = '单机版';

interface StartData {
  desktopState: DesktopState;
  appVersion: string;
  autostartEnabled: boolean;
  todos: TodoItem[];
}

function loadStartData(): Promise<StartData> {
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

export function App() {
  const [desktopState, setDesktopState] = useState<DesktopState>(nothingClaimed);
  const [appVersion, setAppVersion] = useState('');
  const [todos, setTodos] = useState<TodoItem[]>([]);
  const [isReady, setIsReady] = useState(false);
  const [claimOpen, setClaimOpen] = useState(false);
  const [todoOpen, setTodoOpen] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const [, setAutostartEnabled] = useState(false);
  const [petScale, setPetScale] = useState(readPetScale);

  useEffect(() => {
    let live = true;
    loadStartData()
      .then((data) => {
        if (!live) return;
        setDesktopState(data.desktopState);
        setAppVersion(data.appVersion);
        setAutostartEnabled(data.autostartEnabled);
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
  }, []);

  const pet = desktopState.pet;
  const hasPet = pet !== null;
  const openTodoCount = todos.filter((todo) => todo.completedAt === null || todo.completedAt === undefined).length;
  const flags = {
    claimOpen,
    hasPet,
    todoOpen,
    updateOpen: false,
    menuOpen,
    reminderUp: false,
    toastUp: false,
    lifted: false,
    speechVisible: false,
  };
  const windowMode = pickWindowMode(flags);
  const shown = new Set(dockChildren(flags));

  useEffect(() => {
    setWindowMode(windowMode, petScale).catch((error: unknown) => logFailure(FAILURE_TEXTS.windowMode, error));
  }, [windowMode, petScale]);

  const changePetScale = useCallback((step: number) => {
    setPetScale((scale) => {
      const next = steppedPetScale(scale, step);
      writePetScale(next);
      return next;
    });
  }, []);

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
      <div className="pet-dock">
        {shown.has('claim-bubble') ? (
          <ClaimBubble hasPet={hasPet} onCancel={() => setClaimOpen(false)} onCloseApp={() => void closeAppWindow()} />
        ) : null}
        {shown.has('todo-panel') ? <TodoPanel onClose={() => setTodoOpen(false)} /> : null}
        <PetFigure pet={pet} scale={petScale} lifted={false} />
        {shown.has('scale-controls') ? <ScaleControls scale={petScale} onStep={changePetScale} /> : null}
        {shown.has('pet-tools') ? (
          <PetTools
            openTodoCount={openTodoCount}
            todoOpen={todoOpen}
            menuOpen={menuOpen}
            capturing={false}
            updateAvailable={false}
            onTodo={() => {
              setMenuOpen(false);
              setTodoOpen((open) => !open);
            }}
            onCapture={() => undefined}
            onReplace={() => {
              setMenuOpen(false);
              setTodoOpen(false);
              setClaimOpen(true);
            }}
            onSettings={() => {
              setTodoOpen(false);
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
          <PetMenu petName={pet.name} appVersion={appVersion} onClose={() => setMenuOpen(false)} />
        ) : null}
      </div>
    </main>
  );
}
