// The escaping of outside text for the terminal, for the readers: it lives in
// window/printable.h, the lowest layer, so that every layer may use it.
#pragma once

#include "window/printable.h"
