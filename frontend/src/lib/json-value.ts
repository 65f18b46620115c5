// JSON values compared by kind and content, the way the native side compares a pack's version.
import canonicalize from 'canonicalize';

/** Not a JSON text, so no JSON value shares it: the key of a missing value. */
const ABSENT = '';

/**
 * One text per JSON value: two values share it exactly when they are of one kind with one
 * content, whatever the order of an object's keys. The page receives numbers as JavaScript
 * numbers, so 1 and 1.0 (or two integers beyond 2^53 that round alike) are already one value
 * when they arrive; 7 and "7", true and "true", or two objects of different content are not.
 */
export function jsonValueKey(value: unknown): string {
  return canonicalize(value) ?? ABSENT;
}

export function sameJsonValue(a: unknown, b: unknown): boolean {
  return jsonValueKey(a) === jsonValueKey(b);
}
