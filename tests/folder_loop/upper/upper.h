// A fixture for folder_layers.cmake: upper/ and lower/ include each other.
#pragma once

#include "lower/lower.h"
