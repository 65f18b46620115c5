// The root's to-do handlers: save, complete and delete, each applied to the list once the native side answers.
import { type Dispatch, type SetStateAction, useCallback } from 'react';
import { ATTENTION } from '../../lib/action-rules';
import { FAILURE_TEXTS, logFailure } from '../../lib/failure-texts';
import { createTodo, deleteTodo, setTodoCompleted, updateTodo } from '../../lib/native';
import type { TodoItem } from '../../lib/records';
import { type TodoDraft, replaceTodo } from '../../lib/todo-rules';

export interface TodoListDeps {
  setTodos: Dispatch<SetStateAction<TodoItem[]>>;
  /** A to-do was completed or deleted: its reminder card, if up, goes. */
  finished: (id: string) => void;
  markActivity: () => void;
  startAttention: (names: readonly string[], repeats?: number) => unknown;
}

const completed = (item: TodoItem): boolean => item.completedAt !== null && item.completedAt !== undefined;

export function useTodoList({ setTodos, finished, markActivity, startAttention }: TodoListDeps) {
  /** A failure is left to the caller: the panel shows it. */
  const saveTodo = useCallback(
    async (draft: TodoDraft): Promise<void> => {
      markActivity();
      const { id, ...fields } = draft;
      if (id !== null) {
        const saved = await updateTodo({ id, ...fields });
        setTodos((todos) => replaceTodo(todos, saved));
      } else {
        const saved = await createTodo(fields);
        setTodos((todos) => [saved, ...todos]);
      }
      startAttention(ATTENTION.todoSaved.names, ATTENTION.todoSaved.repeats);
    },
    [setTodos, markActivity, startAttention],
  );

  const toggleTodoCompleted = useCallback(
    (item: TodoItem) => {
      markActivity();
      setTodoCompleted(item.id, !completed(item)).then(
        (answer) => {
          setTodos((todos) => replaceTodo(todos, answer));
          if (completed(answer)) {
            finished(answer.id);
            startAttention(ATTENTION.todoCompleted.names, ATTENTION.todoCompleted.repeats);
          }
        },
        (error: unknown) => logFailure(FAILURE_TEXTS.todoComplete, error),
      );
    },
    [setTodos, finished, markActivity, startAttention],
  );

  const removeTodo = useCallback(
    (item: TodoItem) => {
      markActivity();
      deleteTodo(item.id).then(
        () => {
          setTodos((todos) => todos.filter((entry) => entry.id !== item.id));
          finished(item.id);
        },
        (error: unknown) => logFailure(FAILURE_TEXTS.todoDelete, error),
      );
    },
    [setTodos, finished, markActivity],
  );

  return { saveTodo, toggleTodoCompleted, removeTodo };
}
