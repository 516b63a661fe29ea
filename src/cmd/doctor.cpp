#include "cmd/commands.h"

namespace velk::cmd {

std::unique_ptr<cli::Command> newDoctorCmd() {
  return leaf("doctor", "Check developer tool availability", notAvailableYet("doctor"));
}

}  // namespace velk::cmd
