// Imported first by the page's entry, so the start-up loads are sent before React's DOM and the
// page's own modules are evaluated.
import { beginStartUp } from './use-start-up';

beginStartUp();
