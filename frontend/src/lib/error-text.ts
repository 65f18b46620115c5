// What the page shows of a failed call: the text of an error object, or the rejected value as text.
export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
