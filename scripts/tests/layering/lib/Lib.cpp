#include "lib/Lib.h"
#include "testsupport/Helper.h"
