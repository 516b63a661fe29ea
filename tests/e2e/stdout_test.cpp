// Standard output that cannot be written, as `velk ... > /dev/full` meets
// it: the command's data is lost, so the run is a failure and says why.
#ifdef __linux__
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "console_lines.h"
#include "executil/executil.h"
#include "support.h"

namespace velk::test {
namespace {

// velk with its standard output on the given file and its standard error
// captured; this process's own standard output stands in for the time of the
// call, so the child inherits exactly that file.
Run runVelkWithStdout(const std::string& target, const std::vector<std::string>& args, const VelkEnv& opts,
                      const std::string& home) {
  Run run;
  int file = open(target.c_str(), O_WRONLY);
  if (file < 0) {
    ADD_FAILURE() << "open " << target;
    return run;
  }
  std::fflush(stdout);
  int saved = dup(1);
  dup2(file, 1);
  close(file);
  executil::Options o;
  o.dir = opts.cwd;
  o.extraEnv = velkEnvironment(opts, home);
  o.in = executil::Stdin::null;
  o.out = executil::Stream::inherit;
  o.err = executil::Stream::capture;
  auto r = executil::Run(velkBinary(), args, o);
  dup2(saved, 1);
  close(saved);
  if (!r) {
    ADD_FAILURE() << "cannot start velk: " << r.error().message;
    return run;
  }
  run.err = r->err;
  run.status = r->status;
  return run;
}

TEST(Stdout, AWriteThatFailsEndsTheRunWithOneErrorLine) {
  ASSERT_TRUE(std::filesystem::exists("/dev/full"));
  TempDir repo;
  gitInit(repo.path);
  writeFile(repo.path + "/.halcyra/run-local.json",
            R"({"projectId":"p-1","repoId":"r-1","displayName":"Demo","category":"web","techStack":"hugo",)"
            R"("ports":{"homepage":1313}})");
  TempDir home;
  writeFile(userConfigDir(home.path) + "/velk/gitops-sops-credentials.json",
            R"({"organizationId":"o","organizationSlug":"acme","openbaoToken":"t"})");
  std::filesystem::permissions(userConfigDir(home.path) + "/velk/gitops-sops-credentials.json",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  VelkEnv env{.cwd = repo.path, .env = {{"ANDROID_HOME", ""}, {"ANDROID_SDK_ROOT", ""}}};

  const std::string failed = kDie + "write /dev/stdout: no space left on device\n";
  const std::vector<std::vector<std::string>> commands = {
      {"--help"}, {"--version"},         {"help", "git"},     {"completion", "bash"},        {"workspace", "info"},
      {"ports"},  {"secrets", "status"}, {"devices", "list"}, {"devices", "list", "--json"},
  };
  for (const auto& args : commands) {
    std::string shown;
    for (const auto& a : args) shown += " " + a;
    SCOPED_TRACE("velk" + shown);
    auto ok = runVelkWithStdout("/dev/null", args, env, home.path);
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.err.find("write /dev/stdout"), std::string::npos) << ok.err;

    auto full = runVelkWithStdout("/dev/full", args, env, home.path);
    EXPECT_EQ(full.status, 1);
    EXPECT_TRUE(full.err.ends_with(failed)) << full.err;
    EXPECT_EQ(full.err.find("write /dev/stdout"), full.err.rfind("write /dev/stdout")) << "one line: " << full.err;
  }
}

}  // namespace
}  // namespace velk::test
#endif
