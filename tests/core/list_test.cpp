#include "core/list.h"
#include <gtest/gtest.h>
