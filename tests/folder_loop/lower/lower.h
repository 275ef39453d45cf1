// A fixture for folder_layers.cmake: the header of lower/.
#pragma once
