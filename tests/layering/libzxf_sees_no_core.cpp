// The format library is a leaf: it knows nothing of the machine.
#include "core/machine.h"
