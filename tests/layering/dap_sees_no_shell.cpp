// The protocol's session knows the desktop program only as a host.
#include "shell/app.h"
