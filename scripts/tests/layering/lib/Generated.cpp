// generated headers have no source file
#include "lib/Config.h"
#include "app/Config.h"
