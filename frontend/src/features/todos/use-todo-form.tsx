// The to-do panel's own state: the form, editing, delete confirmation, revealed items and the typing report.
import { type FormEvent, useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../../lib/error-text';
import type { TodoItem } from '../../lib/records';
import {
  EMPTY_TODO_FORM,
  type TodoDraft,
  type TodoForm,
  draftFromForm,
  formFromItem,
  minutesFrom,
  titleAfterInsert,
  titleChangeAllowed,
} from '../../lib/todo-rules';

const ONE_HOUR_MINUTES = 60;

/** The title input as a composition found it: its value and selection. */
interface TitleSnapshot {
  title: string;
  start: number;
  end: number;
}

const snapshotOf = (input: HTMLInputElement): TitleSnapshot => ({
  title: input.value,
  start: input.selectionStart ?? input.value.length,
  end: input.selectionEnd ?? input.value.length,
});

export function useTodoForm(onSave: (draft: TodoDraft) => Promise<void>, onTypingChange: (typing: boolean) => void) {
  const [form, setForm] = useState<TodoForm>(EMPTY_TODO_FORM);
  const [deleteAsked, setDeleteAsked] = useState<string | null>(null);
  const [revealed, setRevealed] = useState<ReadonlySet<string>>(new Set());
  const [saving, setSaving] = useState(false);
  const [formError, setFormError] = useState('');
  const [inputFocused, setInputFocused] = useState(false);
  const inputRef = useRef<HTMLInputElement>(null);
  const mounted = useRef(true);
  const typingReport = useRef(onTypingChange);
  typingReport.current = onTypingChange;

  const typing = inputFocused && form.title.trim() !== '';
  useEffect(() => typingReport.current(typing), [typing]);
  /** The frame after a save in which the input takes the focus again. */
  const focusFrame = useRef<number | null>(null);
  useEffect(() => {
    mounted.current = true;
    inputRef.current?.focus();
    return () => {
      mounted.current = false;
      if (focusFrame.current !== null) cancelAnimationFrame(focusFrame.current);
      focusFrame.current = null;
      typingReport.current(false);
    };
  }, []);

  const change = useCallback((fields: Partial<TodoForm>) => setForm((current) => ({ ...current, ...fields })), []);
  // An input method shows letters it has not composed yet ("z" on the way to "中"): while it
  // composes, the title follows the input unchecked, and only the composed result is judged.
  const composing = useRef<TitleSnapshot | null>(null);
  const changeTitle = useCallback(
    (title: string, isComposing: boolean) => {
      if (isComposing || composing.current !== null) {
        change({ title });
        return;
      }
      // A refused change keeps the state, so the input gets its value back.
      setForm((current) => (titleChangeAllowed(current.title, title) ? { ...current, title } : current));
    },
    [change],
  );
  const startComposition = useCallback(() => {
    if (inputRef.current) composing.current = snapshotOf(inputRef.current);
  }, []);
  const endComposition = useCallback(() => {
    const input = inputRef.current;
    const before = composing.current;
    composing.current = null;
    if (!input || !before) return;
    if (!titleChangeAllowed(before.title, input.value)) {
      input.value = before.title;
      input.setSelectionRange(before.start, before.end);
    }
    change({ title: input.value });
  }, [change]);
  // Typing, pasting or dropping past the limit is refused before the input changes, so that its
  // value and its caret stay where they were.
  useEffect(() => {
    const input = inputRef.current;
    if (!input) return undefined;
    const refusePastLimit = (event: InputEvent) => {
      if (event.isComposing || composing.current !== null || !event.inputType.startsWith('insert')) return;
      // Some engines insert a composed result only after the composition has ended; it is judged on its change.
      if (event.inputType === 'insertFromComposition') return;
      const inserted = event.data ?? event.dataTransfer?.getData('text/plain') ?? '';
      const { title, start, end } = snapshotOf(input);
      if (!titleChangeAllowed(title, titleAfterInsert(title, start, end, inserted))) event.preventDefault();
    };
    input.addEventListener('beforeinput', refusePastLimit);
    return () => input.removeEventListener('beforeinput', refusePastLimit);
  }, []);

  const toggleSchedule = useCallback(
    () =>
      setForm((current) => ({
        ...current,
        scheduled: !current.scheduled,
        dueText: !current.scheduled && current.dueText === '' ? minutesFrom(Date.now(), ONE_HOUR_MINUTES) : current.dueText,
      })),
    [],
  );
  const setDueIn = useCallback((minutes: number) => change({ dueText: minutesFrom(Date.now(), minutes) }), [change]);
  const setRemind = useCallback(
    (remind: boolean) => setForm((current) => ({ ...current, remind, hide: remind ? current.hide : false })),
    [],
  );

  const startEdit = useCallback((item: TodoItem) => {
    setDeleteAsked(null);
    setForm(formFromItem(item));
    setFormError('');
    inputRef.current?.focus();
  }, []);
  const cancelEdit = useCallback(() => {
    setForm(EMPTY_TODO_FORM);
    setFormError('');
  }, []);

  const toggleRevealed = useCallback(
    (id: string) =>
      setRevealed((current) => {
        const next = new Set(current);
        if (!next.delete(id)) next.add(id);
        return next;
      }),
    [],
  );

  const submit = useCallback(
    (event: FormEvent) => {
      event.preventDefault();
      if (saving) return;
      const check = draftFromForm(form);
      if (!check.ok) {
        setFormError(check.error);
        if (form.title.trim() === '') inputRef.current?.focus();
        return;
      }
      const { draft } = check;
      setSaving(true);
      setFormError('');
      onSave(draft).then(
        () => {
          if (!mounted.current) return;
          if (draft.id !== null && draft.reminderContentHidden) {
            const savedId = draft.id;
            setRevealed((current) => new Set([...current].filter((id) => id !== savedId)));
          }
          setForm(EMPTY_TODO_FORM);
          setFormError('');
          setSaving(false);
          if (focusFrame.current !== null) cancelAnimationFrame(focusFrame.current);
          focusFrame.current = requestAnimationFrame(() => {
            focusFrame.current = null;
            inputRef.current?.focus();
          });
        },
        (error: unknown) => {
          if (!mounted.current) return;
          setFormError(errorText(error));
          setSaving(false);
        },
      );
    },
    [form, saving, onSave],
  );

  return {
    /** The clock as of this render: the overdue marks and the input's minimum follow it only then. */
    now: Date.now(),
    form,
    change,
    changeTitle,
    startComposition,
    endComposition,
    toggleSchedule,
    setDueIn,
    setRemind,
    startEdit,
    cancelEdit,
    deleteAsked,
    setDeleteAsked,
    revealed,
    toggleRevealed,
    saving,
    formError,
    setInputFocused,
    inputRef,
    submit,
  };
}
