#pragma once
#include "base/Codec.h"
