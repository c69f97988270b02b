#include "hidden/Hidden.h"
#include "base/Base.h"
