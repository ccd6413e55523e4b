#include <gtest/gtest.h>
#include "AdjPrims.h"
