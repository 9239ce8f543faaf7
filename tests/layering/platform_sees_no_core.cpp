// The platform's services know nothing of the machine.
#include "core/machine.h"
