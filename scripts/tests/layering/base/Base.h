#pragma once
#include "BaseDetail.h"
