// x87 control-word scope of the render engine's rate and timing arithmetic.
#pragma once
#include "korvel/fpu.h"

using SndFpuScope = Fpu64Scope;
