#include "app/kit/Kit.h"
#include "app/App.h"
