// vxlforge: writes one voxel terrain map. All the work is in the vxl_app
// library (app/run.h).
#include "app/run.h"

int main(int argc, char** argv) { return run_vxlforge(argc, argv); }
