// Elements the script will render later, built here from their classes so the
// style sheet's rules for them can be measured inside the real dock.

export const PROBES: Array<[tag: string, className: string]> = [
  ['section', 'claim-bubble'],
  ['section', 'update-bubble'],
  ['section', 'todo-panel'],
  ['section', 'todo-reminder'],
  ['div', 'screenshot-toast'],
  ['div', 'action-speech-bubble'],
  ['div', 'pet-menu'],
  ['div', 'lift-hint'],
];

/** Runs in the page: adds one probe element of each class to the dock. */
export function addProbes(probes: Array<[string, string]>) {
  const dock = document.querySelector('.pet-dock') as HTMLElement;
  for (const [tag, className] of probes) {
    if (dock.querySelector(`:scope > .${className}`)) continue;
    const el = document.createElement(tag);
    el.className = className;
    el.textContent = 'x';
    dock.append(el);
  }
}
