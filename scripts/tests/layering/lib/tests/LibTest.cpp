#include "testsupport/Helper.h"
#include "LocalHelper.h"
#include "gtest/gtest.h"
