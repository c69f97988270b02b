#include "base/Base.h"
// nothing points up
#include "lib/Lib.h"
