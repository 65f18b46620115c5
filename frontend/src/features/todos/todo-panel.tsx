// The to-do panel's frame; its form and list are built on top of it.
import { X } from '@phosphor-icons/react';

const CLOSE_TODOS = '关闭待办';

interface TodoPanelProps {
  onClose: () => void;
}

export function TodoPanel({ onClose }: TodoPanelProps) {
  return (
    <section className="todo-panel" data-window-interactive="">
      <header className="todo-panel-header">
        <span className="todo-heading-icon" />
        <h2 id="todo-title">离线待办</h2>
        <button type="button" className="todo-close" aria-label={CLOSE_TODOS} title={CLOSE_TODOS} onClick={onClose}>
          <X size={17} weight="bold" />
        </button>
      </header>
    </section>
  );
}
