// Fixed console texts for failed native calls that the page does not show to the user.

export const FAILURE_TEXTS = {
  desktopStateLoad: '无法读取本地桌宠数据',
  autostartRead: '无法读取开机启动状态',
  todosLoad: '无法读取本地待办',
  windowMode: '无法调整桌宠窗口',
  passthrough: '无法启用桌宠窗口穿透',
  walkMove: '智能行动移动失败',
  mouseButton: '无法读取鼠标拖拽状态',
  windowDrag: '无法拖动桌宠窗口',
  todoComplete: '无法更新待办完成状态',
  todoReminded: '无法更新待办提醒状态',
  todoDelete: '无法删除待办',
  updateCheck: '检查客户端更新失败',
  homepage: '无法打开ZorblinNimb 主页',
} as const;

/** "无法读取动作 <name> 的配套话语": the one console text that names its subject. */
export function speechLoadFailureText(actionName: string): string {
  return `无法读取动作 ${actionName} 的配套话语`;
}

/** Writes a failed call to the web view's console: the fixed text, then the error as it came. */
export function logFailure(text: string, error: unknown): void {
  console.error(text, error);
}
