// vxlforge: writes one voxel terrain map. All the work is in the vxl_app
// library (app/run.h); standard output is checked once the run is over.
#include "app/run.h"
#include "cli/exit_codes.h"
#include "cli/tool.h"

using namespace vxlforge;

int main(int argc, char** argv) {
  utf8_arguments(argc, argv);
  const char* name = tool_name(argc > 0 ? argv[0] : nullptr, "vxlforge");
  if (!start_program(name)) return exit_failure;
  int exit_code = run_reporting_exhaustion(name, [&] { return run_vxlforge(argc, argv); });
  return finish_standard_output(name, exit_code);
}
