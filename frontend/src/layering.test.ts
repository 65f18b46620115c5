// The page's layering rules, checked over the source files themselves.
import { readFileSync, readdirSync } from 'node:fs';
import { join, relative } from 'node:path';
import { expect, test } from 'vitest';

const SRC = new URL('.', import.meta.url).pathname;

function sources(dir = SRC): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sources(path);
    return /\.tsx?$/.test(entry.name) && !/\.test\.ts$|^test-/.test(entry.name) ? [relative(SRC, path)] : [];
  });
}

const files = sources().map((path) => ({ path, text: readFileSync(join(SRC, path), 'utf8') }));
const importsOf = (text: string) => [...text.matchAll(/from '([^']+)'/g)].map((m) => m[1] as string);

test('file names are kebab-case and there are no barrel files', () => {
  for (const { path } of files) {
    expect(path, path).toMatch(/^[a-z0-9-]+(\/[a-z0-9-]+)*(\.d)?\.tsx?$/);
    expect(path.endsWith('/index.ts'), path).toBe(false);
  }
});

test('a feature never imports another feature or the composition', () => {
  for (const { path, text } of files.filter((f) => f.path.startsWith('features/'))) {
    const feature = path.split('/')[1];
    for (const spec of importsOf(text).filter((s) => s.startsWith('.'))) {
      const target = relative(SRC, join(SRC, path, '..', spec));
      expect(target.startsWith('features/') && !target.startsWith(`features/${feature}/`), `${path} -> ${spec}`).toBe(false);
      expect(target.startsWith('app/app'), `${path} -> ${spec}`).toBe(false);
    }
  }
});

test('only the command layer reaches the native side and local storage', () => {
  const allowed: Record<string, string[]> = {
    __NIMB_BRIDGE__: ['lib/bridge.ts'],
    localStorage: ['lib/native.ts'],
    '.invoke(': ['lib/native.ts'],
    "'load_todos'": ['lib/native.ts'],
    'shell|': ['lib/native.ts'],
  };
  for (const [needle, owners] of Object.entries(allowed)) {
    const users = files.filter((f) => f.text.includes(needle)).map((f) => f.path);
    expect(users, needle).toEqual(owners);
  }
});

test('pure modules take time and chance as arguments', () => {
  const impure = ['lib/native.ts', 'lib/timers.ts', 'vite-env.d.ts'];
  const pure = files.filter((f) => f.path.endsWith('.ts') && !impure.includes(f.path));
  for (const { path, text } of pure) {
    expect(text, path).not.toMatch(/Math\.random|Date\.now|performance\.now|setTimeout|setInterval|from 'react'/);
  }
});
