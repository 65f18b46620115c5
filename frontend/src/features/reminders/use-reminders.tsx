// The reminder check: the earliest due reminder is first recorded on the native side, then its card comes up.
import { type Dispatch, type SetStateAction, useCallback, useEffect, useRef } from 'react';
import { ATTENTION } from '../../lib/action-rules';
import { FAILURE_TEXTS, logFailure } from '../../lib/failure-texts';
import { markTodoReminded } from '../../lib/native';
import type { TodoItem } from '../../lib/records';
import { findDueReminder, replaceTodo } from '../../lib/todo-rules';

const CHECK_EVERY_MS = 15_000;

export interface ReminderDeps {
  isReady: boolean;
  todos: TodoItem[];
  setTodos: Dispatch<SetStateAction<TodoItem[]>>;
  activeReminder: TodoItem | null;
  setActiveReminder: Dispatch<SetStateAction<TodoItem | null>>;
  /** Closes the claim bubble, the update prompt, the menu and the to-do panel. */
  closeForCard: () => void;
  hasPet: boolean;
  /** Reopens the claim bubble that a card closed while no pet was claimed. */
  reopenClaim: () => void;
  startAttention: (names: readonly string[], repeats?: number) => unknown;
}

export function useReminders(deps: ReminderDeps) {
  const { isReady, todos, activeReminder } = deps;
  const inFlight = useRef(new Set<string>());
  const claimClosedByCard = useRef(false);
  const latest = useRef(deps);
  latest.current = deps;

  const checkReminders = useCallback(() => {
    const now = Date.now();
    const due = findDueReminder(latest.current.todos, now);
    if (due === null || inFlight.current.has(due.id)) return;
    inFlight.current.add(due.id);
    markTodoReminded(due.id)
      .then(
        (answer) => {
          const { setTodos, closeForCard, setActiveReminder, startAttention } = latest.current;
          setTodos((list) => replaceTodo(list, answer));
          if (!latest.current.hasPet) claimClosedByCard.current = true;
          closeForCard();
          setActiveReminder(answer);
          const overdue = answer.dueAt !== null && answer.dueAt < now;
          const attention = overdue ? ATTENTION.reminderOverdue : ATTENTION.reminderAhead;
          startAttention(attention.names, attention.repeats);
        },
        (error: unknown) => logFailure(FAILURE_TEXTS.todoReminded, error),
      )
      .finally(() => inFlight.current.delete(due.id));
  }, []);

  // Without a pet nothing else would open the claim bubble again once the card is gone.
  useEffect(() => {
    if (activeReminder !== null || !claimClosedByCard.current) return;
    claimClosedByCard.current = false;
    if (!latest.current.hasPet) latest.current.reopenClaim();
  }, [activeReminder]);

  // Restarts with an immediate check whenever the list or the card changes; no checks while a card is up.
  useEffect(() => {
    if (!isReady || activeReminder !== null) return undefined;
    checkReminders();
    const timer = setInterval(checkReminders, CHECK_EVERY_MS);
    return () => clearInterval(timer);
  }, [isReady, todos, activeReminder, checkReminders]);
}
