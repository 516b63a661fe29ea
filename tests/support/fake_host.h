#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "captured_console.h"
#include "cli/command.h"
#include "executil/prompt.h"
#include "executil/runner.h"
#include "host/host.h"
#include "support.h"

namespace velk::test {

// A runner that starts nothing: each call must have been expected, and is
// answered as the test said. An unexpected call fails the test (and is
// answered with an error, or "not found"); so does an expected call that was
// never made, when the runner is verified or destroyed.
class StubRunner : public executil::Runner {
 public:
  enum class Kind { run, start, run_interactive, run_capture, look_path };

  // One call as it was made.
  struct Call {
    Kind kind;
    std::string program;
    std::vector<std::string> args;
    std::string dir;
  };

  StubRunner() = default;
  StubRunner(const StubRunner&) = delete;
  StubRunner& operator=(const StubRunner&) = delete;
  ~StubRunner() override;

  // Expectations, each met by one call of that kind with that program (and
  // those arguments, where given), in any order.
  void expectLookPath(std::string program, std::optional<std::string> found);
  void expectRun(std::string program, std::vector<std::string> args, base::Result<executil::Outcome> answer);
  void expectRunCapture(std::string program, std::vector<std::string> args, base::Result<std::string> answer);
  void expectRunInteractive(std::string program, std::vector<std::string> args, base::Result<void> answer);
  void expectStart(std::string program, std::vector<std::string> args, base::Result<long> answer);

  // Fails the test for each expected call not made yet (once).
  void verify();

  const std::vector<Call>& calls() const { return calls_; }

  base::Result<executil::Outcome> Run(const std::string& program, const std::vector<std::string>& args,
                                      const executil::Options& opts) const override;
  base::Result<long> Start(const std::string& program, const std::vector<std::string>& args,
                           const executil::Options& opts, executil::StartOutput output) const override;
  base::Result<void> RunInteractive(const std::string& program, const std::vector<std::string>& args,
                                    const std::string& dir, const std::vector<std::string>& env) const override;
  base::Result<std::string> RunCapture(const std::string& program, const std::vector<std::string>& args,
                                       const std::string& dir) const override;
  std::optional<std::string> LookPath(const std::string& program) const override;

 private:
  struct Expectation {
    Kind kind = Kind::run;
    std::string program;
    std::optional<std::vector<std::string>> args;
    base::Result<executil::Outcome> outcome = executil::Outcome{};
    base::Result<std::string> captured = std::string{};
    base::Result<void> done = base::Result<void>{};
    base::Result<long> pid = 0L;
    std::optional<std::string> found;
    bool met = false;
  };

  static Expectation expectation(Kind kind, std::string program, std::optional<std::vector<std::string>> args);
  // The expectation the call meets, or nullptr after failing the test.
  Expectation* meet(Kind kind, const std::string& program, const std::vector<std::string>& args,
                    const std::string& dir) const;

  mutable std::vector<Expectation> expected_;
  mutable std::vector<Call> calls_;
  bool verified_ = false;
};

std::string describe(StubRunner::Kind kind);

// Answers yes/no questions from a script. A question asked with no answer
// left fails the test (and is answered "no"); so does an answer never asked
// for, at the end.
class ScriptedPrompter : public executil::Prompter {
 public:
  ScriptedPrompter() = default;
  ScriptedPrompter(const ScriptedPrompter&) = delete;
  ScriptedPrompter& operator=(const ScriptedPrompter&) = delete;
  ~ScriptedPrompter() override;

  bool interactive = false;  // what canPrompt says
  void answer(bool yes) { answers_.push_back(yes); }
  const std::vector<std::string>& asked() const { return asked_; }

  bool canPrompt() const override { return interactive; }
  // Shows the question on io as the real prompt does.
  base::Result<bool> askYesNo(const std::string& question, const output::Console& io) const override;

 private:
  mutable std::deque<bool> answers_;
  mutable std::vector<std::string> asked_;
};

// A host for in-process tests of handlers: a captured console beside it, an
// environment that is a map, the user folders (and the working directory)
// inside a scratch folder, terminal facts the test states, a scripted
// prompter and a stub runner.
class FakeHost : public host::Host {
 public:
  FakeHost();

  CapturedConsole console;
  std::map<std::string, std::string> env;
  std::string cwd;  // starts as a folder of its own in the scratch folder
  // Set: the working directory cannot be determined, for this reason (as
  // getwd says it).
  std::optional<std::string> cwdFailure;
  std::string home, config, cache, data;
  executil::TerminalFacts facts;
  ScriptedPrompter prompts;
  StubRunner runs;

  // The scratch folder: paths below it are the test's.
  const std::string& scratch() const { return tmp_.path; }

  base::Result<std::string> workingDir() const override;
  std::optional<std::string> getEnv(const std::string& name) const override;
  std::vector<std::string> childEnvironment() const override;
  base::Result<std::string> homeDir() const override { return home; }
  base::Result<std::string> configDir() const override { return config; }
  base::Result<std::string> cacheDir() const override { return cache; }
  base::Result<std::string> dataDir() const override { return data; }
  const executil::TerminalFacts& terminal() const override { return facts; }
  const executil::Prompter& prompter() const override { return prompts; }
  const executil::Runner& runner() const override { return runs; }

 private:
  TempDir tmp_;
};

// What a command run in process left: the status main would exit with and
// the two streams.
struct Executed {
  int status = 0;
  std::string out;
  std::string err;
};

// Builds the whole tree (root, defaults) on the host and executes args
// (without the program name) with the host's console.
Executed execute(FakeHost& host, const std::vector<std::string>& args, const std::string& version = "1.2.3",
                 const std::string& build = "");

}  // namespace velk::test
