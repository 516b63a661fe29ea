/*
 * Runs a whole command tree inside the test process, on a host that starts no programs and waits
 * for no input. A test first queues the calls and answers it expects; the handlers then reach them
 * through the host's runner and prompter, which use up one entry per request. A mismatch is
 * recorded as a gtest failure and the handler still gets an answer, so it runs on to its end.
 * Entries left over are reported by verify or the destructors.
 */
#include "fake_host.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cmd/commands.h"

namespace velk::test {

std::string describe(StubRunner::Kind kind) {
  // With no default case here, a compiler can warn when a new kind is left out.
  switch (kind) {
    case StubRunner::Kind::run: return "Run";
    case StubRunner::Kind::start: return "Start";
    case StubRunner::Kind::run_interactive: return "RunInteractive";
    case StubRunner::Kind::run_capture: return "RunCapture";
    case StubRunner::Kind::look_path: return "LookPath";
  }
  return "?";
}

namespace {

// Gives "Run(git status -s)" for a call with arguments and "LookPath(git)" for one without, where
// the space is dropped.
std::string callText(StubRunner::Kind kind, const std::string& program, const std::vector<std::string>& args) {
  return fmt::format("{}({}{}{})", describe(kind), program, args.empty() ? "" : " ", fmt::join(args, " "));
}

}  // namespace

// An args of nullopt matches a call with any arguments, while an empty vector matches only a call
// that has none.
StubRunner::Expectation StubRunner::expectation(Kind kind, std::string program,
                                                std::optional<std::vector<std::string>> args) {
  Expectation e;
  e.kind = kind;
  e.program = std::move(program);
  e.args = std::move(args);
  return e;
}

StubRunner::~StubRunner() { verify(); }

void StubRunner::verify() {
  // After an explicit verify the destructor stays silent, unless an expectation was added since:
  // each expect method clears the flag, and the next check goes over the whole list again.
  if (verified_) return;
  verified_ = true;
  for (const auto& e : expected_)
    if (!e.met)
      ADD_FAILURE() << "expected call never made: "
                    << callText(e.kind, e.program, e.args.value_or(std::vector<std::string>{}));
}

void StubRunner::expectLookPath(std::string program, std::optional<std::string> found) {
  // A lookup carries no arguments, so none are compared. A found of nullopt scripts a program that
  // is not installed.
  Expectation e = expectation(Kind::look_path, std::move(program), std::nullopt);
  e.found = std::move(found);
  expected_.push_back(std::move(e));
  verified_ = false;
}

void StubRunner::expectRun(std::string program, std::vector<std::string> args, base::Result<executil::Outcome> answer) {
  Expectation e = expectation(Kind::run, std::move(program), std::move(args));
  e.outcome = std::move(answer);
  expected_.push_back(std::move(e));
  verified_ = false;
}

void StubRunner::expectRunCapture(std::string program, std::vector<std::string> args,
                                  base::Result<std::string> answer) {
  Expectation e = expectation(Kind::run_capture, std::move(program), std::move(args));
  e.captured = std::move(answer);
  expected_.push_back(std::move(e));
  verified_ = false;
}

void StubRunner::expectRunInteractive(std::string program, std::vector<std::string> args, base::Result<void> answer) {
  Expectation e = expectation(Kind::run_interactive, std::move(program), std::move(args));
  e.done = std::move(answer);
  expected_.push_back(std::move(e));
  verified_ = false;
}

void StubRunner::expectStart(std::string program, std::vector<std::string> args, base::Result<long> answer) {
  Expectation e = expectation(Kind::start, std::move(program), std::move(args));
  e.pid = std::move(answer);
  expected_.push_back(std::move(e));
  verified_ = false;
}

// Takes the first unmet expectation that fits, in the order they were added. Two equal ones with
// answers A and B therefore give A to the first call and B to the second, and a third call fails
// the test. The directory is recorded but not compared, so a test that cares about it must look at
// calls(). The pointer leads into expected_ and may dangle once another expectation is added.
StubRunner::Expectation* StubRunner::meet(Kind kind, const std::string& program, const std::vector<std::string>& args,
                                          const std::string& dir) const {
  // Recorded before the matching, so calls() shows unexpected calls too.
  calls_.push_back({kind, program, args, dir});
  for (auto& e : expected_) {
    if (e.met || e.kind != kind || e.program != program) continue;
    if (e.args && *e.args != args) continue;
    e.met = true;
    return &e;
  }
  ADD_FAILURE() << "unexpected call: " << callText(kind, program, args);
  return nullptr;
}

base::Result<executil::Outcome> StubRunner::Run(const std::string& program, const std::vector<std::string>& args,
                                                const executil::Options& opts) const {
  if (auto* e = meet(Kind::run, program, args, opts.dir)) return e->outcome;
  // The failure recorded by meet does not stop the test, so the handler needs an error to carry on
  // with.
  return base::fail("start {}: unexpected in this test", program);
}

base::Result<long> StubRunner::Start(const std::string& program, const std::vector<std::string>& args,
                                     const executil::Options& opts, executil::StartOutput) const {
  // Of the options only the directory reaches the record; the output mode is not checked either.
  if (auto* e = meet(Kind::start, program, args, opts.dir)) return e->pid;
  return base::fail("start {}: unexpected in this test", program);
}

base::Result<void> StubRunner::RunInteractive(const std::string& program, const std::vector<std::string>& args,
                                              const std::string& dir, const std::vector<std::string>&) const {
  if (auto* e = meet(Kind::run_interactive, program, args, dir)) return e->done;
  return base::fail("start {}: unexpected in this test", program);
}

base::Result<std::string> StubRunner::RunCapture(const std::string& program, const std::vector<std::string>& args,
                                                 const std::string& dir) const {
  if (auto* e = meet(Kind::run_capture, program, args, dir)) return e->captured;
  return base::fail("start {}: unexpected in this test", program);
}

std::optional<std::string> StubRunner::LookPath(const std::string& program) const {
  // A nullopt result can be the scripted answer or an unexpected lookup; only the latter has
  // failed the test.
  if (auto* e = meet(Kind::look_path, program, {}, "")) return e->found;
  return std::nullopt;
}

ScriptedPrompter::~ScriptedPrompter() {
  if (!answers_.empty()) ADD_FAILURE() << answers_.size() << " scripted answer(s) never asked for";
}

base::Result<bool> ScriptedPrompter::askYesNo(const std::string& question, const output::Console& io) const {
  io.question(question + " [y/N]: ");
  asked_.push_back(question);
  // The question has been shown and recorded by now, and the "no" is a plain value, not an error.
  if (answers_.empty()) {
    ADD_FAILURE() << "unexpected question: " << question;
    return false;
  }
  bool yes = answers_.front();
  answers_.pop_front();
  return yes;
}

FakeHost::FakeHost() {
  cwd = tmp_.sub("work");
  home = tmp_.sub("home");
  config = tmp_.sub("home/.config");
  cache = tmp_.sub("home/.cache");
  data = tmp_.sub("home/.local/share");
  // A copy: a test that changes home later must also set this entry for the two to agree.
  env["HOME"] = home;
}

base::Result<std::string> FakeHost::workingDir() const {
  if (cwdFailure) return base::fail("getwd: {}", *cwdFailure);
  return cwd;
}

std::optional<std::string> FakeHost::getEnv(const std::string& name) const {
  auto it = env.find(name);
  // A variable set to an empty string is still returned as set, unlike a missing one.
  if (it == env.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> FakeHost::childEnvironment() const {
  std::vector<std::string> out;
  // Only the map's entries are passed on, in order of name; nothing comes from the test process's
  // own environment.
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

Executed execute(FakeHost& host, const std::vector<std::string>& args, const std::string& version,
                 const std::string& build) {
  auto root = cmd::NewRootCmd(version, build, host);
  cli::AddDefaultCommands(*root);
  // The background update check belongs to the process, not to a handler.
  root->preRun = nullptr;
  auto result = cli::Execute(*root, args, host.console);
  // The console is never emptied, so a second run on the same host returns the first run's output
  // as well.
  return {cli::ExitStatus(result), host.console.out(), host.console.err()};
}

}  // namespace velk::test
