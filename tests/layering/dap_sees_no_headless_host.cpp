// The protocol's session runs on the machine its host gives: it never sees the batch tool's
// headless typing (the desktop program links the session too).
#include "tools/key_typing.h"
