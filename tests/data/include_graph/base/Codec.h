#pragma once
// A base header that reaches up: the arrow runs back and closes a circle.
#include "flat/Reader.h"
