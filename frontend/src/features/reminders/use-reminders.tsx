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
  /** The to-do whose card is up. */
  activeReminder: TodoItem | null;
  /** Puts the card up (closing every panel). */
  showCard: (todo: TodoItem) => void;
  startAttention: (names: readonly string[], repeats?: number) => unknown;
}

export function useReminders(deps: ReminderDeps) {
  const { isReady, todos, activeReminder } = deps;
  const inFlight = useRef(new Set<string>());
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
          const { setTodos, showCard, startAttention } = latest.current;
          setTodos((list) => replaceTodo(list, answer));
          showCard(answer);
          const overdue = answer.dueAt !== null && answer.dueAt < now;
          const attention = overdue ? ATTENTION.reminderOverdue : ATTENTION.reminderAhead;
          startAttention(attention.names, attention.repeats);
        },
        (error: unknown) => logFailure(FAILURE_TEXTS.todoReminded, error),
      )
      .finally(() => inFlight.current.delete(due.id));
  }, []);

  // Restarts with an immediate check whenever the list or the card changes; no checks while a card is up.
  useEffect(() => {
    if (!isReady || activeReminder !== null) return undefined;
    checkReminders();
    const timer = setInterval(checkReminders, CHECK_EVERY_MS);
    return () => clearInterval(timer);
  }, [isReady, todos, activeReminder, checkReminders]);
}
