import { expect, test } from 'vitest';
import { errorText } from './error-text';

test.each([
  [new Error('网络不可用'), '网络不可用'],
  ['领取码无效', '领取码无效'],
  [42, '42'],
  [null, 'null'],
])('errorText(%j) is %j', (error, expected) => {
  expect(errorText(error)).toBe(expected);
});
