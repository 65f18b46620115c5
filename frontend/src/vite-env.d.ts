/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** The pet service's home page that the browser preview opens; the same value as the native one. */
  readonly VITE_NIMB_HOMEPAGE_URL?: string;
}
