// A fixture for folder_layers.cmake: lower/ reaching up into upper/ closes the loop.
#include "lower/lower.h"

#include "upper/upper.h"
