import { expect, test } from 'vitest';
import { petFigureStyleVariables, stageStyleVariables } from './stage-style';

const numbers = (vars: Record<string, string>) =>
  Object.fromEntries(Object.entries(vars).map(([key, value]) => [key, Number.parseFloat(value)]));

test.each([
  [0.8, { ui: 0.8, pet: 24.8, tool: 8, bubble: 92.8, toast: 128.8, panel: 105.6, right: 12, w: 89.6, h: 97.6 }],
  [1, { ui: 1, pet: 31, tool: 10, bubble: 116, toast: 161, panel: 132, right: 12, w: 112, h: 122 }],
  [1.2, { ui: 1.15, pet: 35.65, tool: 11.5, bubble: 133.4, toast: 191.25, panel: 151.8, right: 23.6, w: 134.4, h: 146.4 }],
  [3, { ui: 1.15, pet: 35.65, tool: 11.5, bubble: 133.4, toast: 410.85, panel: 151.8, right: 128, w: 336, h: 366 }],
])('scale %d', (scale, e) => {
  const vars = numbers(stageStyleVariables(scale));
  const expected = {
    '--ui-scale': e.ui,
    '--pet-scale': scale,
    '--pet-offset': e.pet,
    '--tool-offset': e.tool,
    '--bubble-offset': e.bubble,
    '--screenshot-toast-offset': e.toast,
    '--panel-offset': e.panel,
    '--pet-tool-right': e.right,
  };
  expect(Object.keys(vars)).toEqual(Object.keys(expected));
  for (const [key, value] of Object.entries(expected)) expect(vars[key], key).toBeCloseTo(value, 6);
  const figure = numbers(petFigureStyleVariables(scale));
  expect(figure['--pet-width']).toBeCloseTo(e.w, 6);
  expect(figure['--pet-height']).toBeCloseTo(e.h, 6);
});
