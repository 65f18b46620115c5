// The page-side bridge that our shell injects before the page's script runs.

export interface BridgeChannel {
  onmessage: ((message: unknown) => void) | null;
}

export interface NimbBridge {
  /** Resolves with the JSON answer; rejects with the error text. */
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** Passed as an argument value, a channel serialises itself for the native side. */
  Channel: new () => BridgeChannel;
  convertFileSrc(path: string, protocol: string): string;
}

declare global {
  interface Window {
    __NIMB_BRIDGE__?: NimbBridge;
  }
}

export function findBridge(scope: { __NIMB_BRIDGE__?: NimbBridge } | undefined): NimbBridge | undefined {
  const bridge = scope?.__NIMB_BRIDGE__;
  return bridge && typeof bridge.invoke === 'function' ? bridge : undefined;
}
