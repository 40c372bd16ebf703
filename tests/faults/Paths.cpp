// Where the fault tests find the programs they start: the runner and the demo-database tool, as the
// build placed them.
#include "tests/faults/FaultSupport.h"

namespace faults {
std::string RunnerPath() {
    return FAULTS_RUNNER_PATH;
}
std::string SamplePath() {
    return FAULTS_SAMPLE_PATH;
}
}  // namespace faults
