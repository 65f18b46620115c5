// Style variables that the root element and the pet figure carry for the style sheet.

export const UI_SCALE_MAX = 1.15;
const PET_WIDTH = 112;
const PET_HEIGHT = 122;

export function uiScaleFor(petScale: number): number {
  return Math.min(petScale, UI_SCALE_MAX);
}

const px = (value: number): string => `${value}px`;

/** The root element's variables: everything but the pet grows at most to the interface scale. */
export function stageStyleVariables(petScale: number): Record<string, string> {
  const u = uiScaleFor(petScale);
  const growth = Math.max(0, petScale - 1);
  return {
    '--ui-scale': String(u),
    '--pet-scale': String(petScale),
    '--pet-offset': px(31 * u),
    '--tool-offset': px(10 * u),
    '--bubble-offset': px(116 * u),
    '--screenshot-toast-offset': px(31 * u + PET_HEIGHT * petScale + 8 * u),
    '--panel-offset': px(132 * u),
    '--pet-tool-right': px(12 + growth * 34 + Math.min(48, growth * 24)),
  };
}

/** The pet figure's box grows with the full pet scale. */
export function petFigureStyleVariables(petScale: number): Record<string, string> {
  return {
    '--pet-width': px(PET_WIDTH * petScale),
    '--pet-height': px(PET_HEIGHT * petScale),
  };
}
