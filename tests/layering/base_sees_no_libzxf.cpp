// The leaves below every layer know no file format.
#include "libzxf/libzxf.h"
