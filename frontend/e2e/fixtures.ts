// Records the fake native side answers with.

export const NATIVE_PET = {
  petId: 7,
  petKey: 'maple',
  name: '枫糖',
  resourceVersion: 'v3',
  format: 'zanther-pet-sprite-multi-v1',
  defaultAction: 'idle',
  coverPath: 'C:\\Users\\me\\AppData\\Roaming\\com.quorvel.nimb\\pets\\maple\\v3\\cover.png',
  manifestPath: null,
  resourcePath: null,
  manifest: null,
  actions: {},
};

export const CLAIMED = { pet: NATIVE_PET, claimedAt: 1_760_000_000 };

export const startReplies = (state: unknown = CLAIMED) => ({
  load_desktop_state: { value: state },
  'shell|app_version': { value: '0.1.7' },
  get_autostart_enabled: { value: false },
  load_todos: { value: [] },
});

/** A preview claim as the preview stores it, without its pictures' actions. */
export const PREVIEW_CLAIM = JSON.stringify({
  pet: {
    petId: 1,
    petKey: 'preview-cat',
    name: '小栗',
    resourceVersion: 1,
    format: 'zanther-pet-sprite-multi-v1',
    defaultAction: 'idle',
    coverPath: '/assets/cat-sitting.png',
    manifestPath: null,
    resourcePath: null,
    manifest: null,
    actions: {},
  },
  claimedAt: 1_760_000_000,
});

/** An open to-do without a due time, as the native side answers it. */
export const openTodoItem = (id: string, title: string, createdAt: number) => ({
  id,
  title,
  createdAt,
  dueAt: null,
  reminderMinutes: null,
  reminderContentHidden: false,
  reminderRepeatMinutes: null,
  remindedAt: null,
  completedAt: null,
});
