// The batch tool uses the core and the platform, never the desktop shell.
#include "shell/app.h"
