// The core reads and writes no files: it takes and gives buffers.
#include "platform/whole_file.h"
