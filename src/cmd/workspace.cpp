#include "cmd/commands.h"
#include "output/console.h"
#include "repo/repo.h"

namespace velk::cmd {
namespace {

repo::Context detectOrDie() {
  auto ctx = repo::DetectFromCWD();
  if (!ctx) output::Die(2, "{}", ctx.error().message);
  return std::move(*ctx);
}

base::Result<void> runWorkspaceList(cli::Command&, const std::vector<std::string>&) {
  auto ctx = detectOrDie();
  if (!ctx.Manifest) output::Die(1, "workspace.json not found");
  output::writeOut(repo::formatWorkspaceList(*ctx.Manifest));
  return base::ok();
}

base::Result<void> runWorkspaceInfo(cli::Command&, const std::vector<std::string>&) {
  output::writeOut(repo::formatWorkspaceInfo(detectOrDie()));
  return base::ok();
}

}  // namespace

std::unique_ptr<cli::Command> newWorkspaceCmd() {
  auto ws = group("workspace", "Workspace manifest helpers");
  ws->add(leaf("list", "List repositories from workspace.json", runWorkspaceList));
  ws->add(leaf("info", "Show current repository in workspace context", runWorkspaceInfo));
  return ws;
}

}  // namespace velk::cmd
