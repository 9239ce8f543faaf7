// The platform's services know nothing of the desktop shell.
#include "shell/app.h"
