#pragma once

#ifndef _WIN32

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "support.h"

namespace velk::test {

// velk started in a process group of its own, as a service manager, an IDE's
// stop button or a closing terminal window finds it: not a session leader,
// so its end hangs nothing up, and a signal sent to its process id reaches
// velk alone. Its output goes to outFile; the signals it may receive are at
// their defaults. With coreFiles, the core file limit is lifted, as on a
// machine set up for debugging.
struct AloneOptions {
  bool coreFiles = false;
};
pid_t startVelkInAGroupOfItsOwn(const std::vector<std::string>& args, const VelkEnv& opts, const std::string& home,
                                const std::string& outFile, AloneOptions alone = {});

// Whether this system lets a process adopt its orphaned descendants (a
// child subreaper). qemu's user emulation refuses it, so there what a dying
// child leaves behind goes to init and cannot be ended with the run.
bool orphansCanBeAdopted();

// The raw wait status of velk once it ends; -1 (after killing its group)
// when it did not end within the timeout.
int waitForVelk(pid_t pid, std::chrono::seconds timeout = std::chrono::seconds(60));

}  // namespace velk::test

#endif
