// The core reaches its host only through core/host.h, which the host implements.
#include "host/machine_files.h"
