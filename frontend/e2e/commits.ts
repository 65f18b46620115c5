// Counts React's commits in the built page: React tells its developer tools of every commit,
// also in a production build, so a stand-in for them sees each render that reached the page.
import type { Page } from 'playwright-core';

declare global {
  interface Window {
    __commits?: { count: number };
  }
}

/** Runs in the page before its script. */
export function installCommitCounter() {
  const commits = { count: 0 };
  Object.defineProperty(window, '__commits', { value: commits });
  Object.defineProperty(window, '__REACT_DEVTOOLS_GLOBAL_HOOK__', {
    value: {
      supportsFiber: true,
      inject: () => 1,
      onCommitFiberRoot: () => {
        commits.count += 1;
      },
      onCommitFiberUnmount: () => undefined,
      onPostCommitFiberRoot: () => undefined,
      checkDCE: () => undefined,
    },
  });
}

export const commitsSoFar = (page: Page): Promise<number> => page.evaluate(() => window.__commits?.count ?? Number.NaN);
