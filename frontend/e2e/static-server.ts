// Serves the built page from dist/client on 127.0.0.1 the way the shell serves
// its embedded files: unknown paths answer the page, HTML carries the policy.
import { createHash } from 'node:crypto';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { type Server, createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { extname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

// NIMB_PAGE_DIST lets one checkout's engineers test their own builds side by side.
export const DIST_DIR = process.env.NIMB_PAGE_DIST ?? fileURLToPath(new URL('../../dist/client/', import.meta.url));

const CONTENT_TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
};

/** The built script module's policy source: 'sha256-<base64 digest>'. */
export function scriptHashSource(dir = DIST_DIR): string {
  const scripts = readdirSync(join(dir, 'assets')).filter((name) => /^index-[\w-]{8}\.js$/.test(name));
  if (scripts.length !== 1) throw new Error(`expected one built script, found ${scripts.join(', ') || 'none'}`);
  const digest = createHash('sha256')
    .update(readFileSync(join(dir, 'assets', scripts[0] as string)))
    .digest('base64');
  return `'sha256-${digest}'`;
}

// The native build writes the policy the shell sends with the page's markup (target nimb_page_policy).
export const POLICY_FILE =
  process.env.NIMB_PAGE_POLICY ?? fileURLToPath(new URL('../../build/generated/context/content-security-policy.txt', import.meta.url));

/** The shell's policy as the native build wrote it, checked to belong to the page served from `dir`. */
export function contentSecurityPolicy(dir = DIST_DIR, file = POLICY_FILE): string {
  let policy: string;
  try {
    policy = readFileSync(file, 'utf8').trim();
  } catch (error) {
    throw new Error(`no policy at ${file} (cmake --build build --target nimb_page_policy writes it)`, { cause: error });
  }
  const scriptSources = policy
    .split(';')
    .map((directive) => directive.trim().split(/\s+/))
    .find(([name]) => name === 'script-src');
  if (!scriptSources?.includes(scriptHashSource(dir))) {
    throw new Error(`the policy at ${file} was written for another build of the page: build the native side again`);
  }
  return policy;
}

function resolveFile(dir: string, urlPath: string): string {
  let path = decodeURIComponent(urlPath.split('?')[0] ?? '');
  if (path.endsWith('/')) path = path.slice(0, -1);
  path = path.replace(/^\/+/, '');
  const candidates = path === '' ? ['index.html'] : [path, `${path}.html`, `${path}/index.html`, 'index.html'];
  for (const candidate of candidates) {
    const file = normalize(join(dir, candidate));
    if (!file.startsWith(dir.endsWith(sep) ? dir : dir + sep)) continue;
    try {
      if (statSync(file).isFile()) return file;
    } catch {
      // Not this candidate; try the next one.
    }
  }
  return join(dir, 'index.html');
}

export interface PageServer {
  url: string;
  policy: string | null;
  close: () => Promise<void>;
}

export async function startPageServer({ withPolicy = false, dir = DIST_DIR } = {}): Promise<PageServer> {
  const policy = withPolicy ? contentSecurityPolicy(dir) : null;
  const server: Server = createServer((request, response) => {
    let file: string;
    try {
      file = resolveFile(dir, request.url ?? '/');
    } catch {
      response.writeHead(400).end();
      return;
    }
    const type = CONTENT_TYPES[extname(file)] ?? 'application/octet-stream';
    const headers: Record<string, string> = { 'Content-Type': type, 'Cache-Control': 'no-store' };
    if (policy && type.startsWith('text/html')) headers['Content-Security-Policy'] = policy;
    response.writeHead(200, headers).end(readFileSync(file));
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}/`,
    policy,
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}
