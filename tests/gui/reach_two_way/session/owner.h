// A session/ header that includes kit/, as session/ may: the other half.
#pragma once

#include "kit/names.h"
