// The Windows program under wine for the journeys: the copy of quorvel-nimb.exe that sits
// beside the stand-in web view, started in the stage's wine prefix with the stand-in in
// its Chromium mode, and its data folder in that prefix.
import { type ChildProcess, spawn } from 'node:child_process';
import { rmSync } from 'node:fs';
import { userInfo } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

/** build-windows/ of this checkout unless NIMB_WINDOWS_BUILD names another. */
export const WINDOWS_BUILD = resolve(
  process.env.NIMB_WINDOWS_BUILD ?? fileURLToPath(new URL('../../../build-windows/', import.meta.url)),
);
export const PROGRAM = join(WINDOWS_BUILD, 'webshell/win32/testing/webview_standin/standin/quorvel-nimb.exe');
export const SCREENSHOTS = join(WINDOWS_BUILD, 'screenshots');

function winePrefix(): string {
  const prefix = process.env.WINEPREFIX;
  if (!prefix) throw new Error('WINEPREFIX is not set: scripts/test-windows.sh runs the journeys in its prefix');
  return prefix;
}

/** The program's data folder: the prefix user's roaming application data. */
export function dataDir(): string {
  return join(winePrefix(), 'drive_c/users', userInfo().username, 'AppData/Roaming/com.quorvel.nimb');
}

export interface WineProgram {
  /** The exit code once the process is gone. */
  exited: Promise<number | null>;
  /** Standard output and error so far. */
  output: () => string;
  /** Ends the process by its id if it is still there. */
  stop: () => Promise<void>;
}

/** Starts the program from an empty data folder, its web view shown through `standin`. */
export function startProgram(standin: string, env: Record<string, string> = {}): WineProgram {
  winePrefix();
  rmSync(dataDir(), { recursive: true, force: true });
  const child: ChildProcess = spawn('wine', [PROGRAM], {
    cwd: dirname(PROGRAM),
    env: { ...process.env, ...env, NIMB_WEBVIEW_STANDIN: standin, NIMB_WEBVIEW_STANDIN_ENGINE: 'chromium' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout?.on('data', (part: Buffer) => (output += part.toString('utf8')));
  child.stderr?.on('data', (part: Buffer) => (output += part.toString('utf8')));
  const exited = new Promise<number | null>((done) => {
    child.on('exit', (code) => done(code));
    child.on('error', (error) => {
      output += `cannot start wine: ${error.message}\n`;
      done(null);
    });
  });
  return {
    exited,
    output: () => output,
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      await exited;
    },
  };
}
