// A kit/ header that reaches up into session/: half of a two-way pair.
#pragma once

#include "session/owner.h"
