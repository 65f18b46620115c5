/* The resources the Windows shell reads from the program's own file. Plain C, so the
   program's resource script includes it too. */
#pragma once

/* The icon group of the window class: the id the system's own default icon has. */
#define WEBSHELL_WINDOW_ICON 32512
