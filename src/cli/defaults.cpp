/*
 * Builds the commands the framework adds to a program's root: help, and completion with one
 * sub-command per shell. AddDefaultCommands hands both to the root, which must already have its
 * name because the help texts copy it while they are built. When run, the commands find the root
 * again through the command they are called on, so they hold no reference to the one passed in
 * here.
 */
#include "base/quote.h"
#include "cli/command.h"
#include "cli/completion.h"
#include "cli/find.h"

namespace velk::cli {

namespace {

std::unique_ptr<Command> helpCommand(Command& root) {
  auto cmd = std::make_unique<Command>();
  cmd->use = "help [command]";
  cmd->shortDesc = "Help about any command";
  cmd->longDesc = "Help provides help for any command in the application.\nSimply type " + root.name() +
                  " help [path to command] for full details.";
  cmd->run = [](Command& self, const std::vector<std::string>& args, const Streams& io) -> base::Result<void> {
    Command& top = self.root();
    // Only the command found is used. Words left over in rest are ignored, so extra words after a
    // known command still show that command's help.
    auto found = find(top, args);
    // An unknown topic is reported on the error stream together with the root's usage, but the
    // result is still ok, so the caller does not see a failed command.
    if (!found) {
      io.err(fmt::format("Unknown help topic {}\n", base::backquoteList(args)));
      io.err(UsageText(top));
      return base::ok();
    }
    PrintHelp(*found->cmd, io);
    return base::ok();
  };
  return cmd;
}

// Long help for one shell's sub-command, where {0} is the program name. Doubled braces print as
// single ones, so the zsh text shows ${fpath[1]} literally. Any shell not tested by name gets the
// PowerShell text, the same fallback completionScript has.
std::string loadingHelp(std::string_view shell, const std::string& prog) {
  if (shell == "bash")
    return fmt::format(
        "Generate the autocompletion script for the bash shell.\n\n"
        "This script depends on the 'bash-completion' package.\n"
        "If it is not installed already, you can install it via your OS's package manager.\n\n"
        "To load completions in your current shell session:\n\n"
        "\tsource <({0} completion bash)\n\n"
        "To load completions for every new session, execute once:\n\n"
        "#### Linux:\n\n"
        "\t{0} completion bash > /etc/bash_completion.d/{0}\n\n"
        "#### macOS:\n\n"
        "\t{0} completion bash > $(brew --prefix)/etc/bash_completion.d/{0}\n\n"
        "You will need to start a new shell for this setup to take effect.\n",
        prog);
  if (shell == "zsh")
    return fmt::format(
        "Generate the autocompletion script for the zsh shell.\n\n"
        "If shell completion is not already enabled in your environment you will need\n"
        "to enable it.  You can execute the following once:\n\n"
        "\techo \"autoload -U compinit; compinit\" >> ~/.zshrc\n\n"
        "To load completions in your current shell session:\n\n"
        "\tsource <({0} completion zsh)\n\n"
        "To load completions for every new session, execute once:\n\n"
        "#### Linux:\n\n"
        "\t{0} completion zsh > \"${{fpath[1]}}/_{0}\"\n\n"
        "#### macOS:\n\n"
        "\t{0} completion zsh > $(brew --prefix)/share/zsh/site-functions/_{0}\n\n"
        "You will need to start a new shell for this setup to take effect.\n",
        prog);
  if (shell == "fish")
    return fmt::format(
        "Generate the autocompletion script for the fish shell.\n\n"
        "To load completions in your current shell session:\n\n"
        "\t{0} completion fish | source\n\n"
        "To load completions for every new session, execute once:\n\n"
        "\t{0} completion fish > ~/.config/fish/completions/{0}.fish\n\n"
        "You will need to start a new shell for this setup to take effect.\n",
        prog);
  return fmt::format(
      "Generate the autocompletion script for powershell.\n\n"
      "To load completions in your current shell session:\n\n"
      "\t{0} completion powershell | Out-String | Invoke-Expression\n\n"
      "To load completions for every new session, add the output of the above command\n"
      "to your powershell profile.\n",
      prog);
}

std::unique_ptr<Command> shellCommand(std::string_view shell, const std::string& prog) {
  auto cmd = std::make_unique<Command>();
  cmd->use = std::string(shell);
  cmd->shortDesc = fmt::format("Generate the autocompletion script for {}", shell);
  cmd->longDesc = loadingHelp(shell, prog);
  cmd->args = {ArgRule::none, 0};
  cmd->addFlag(NewBoolFlag("no-descriptions", 0, "disable completion descriptions"));
  // The run function is called long after this one returns, so it captures a string of its own
  // rather than the view, which may no longer point at valid text by then.
  std::string shellName(shell);
  cmd->run = [shellName](Command& self, const std::vector<std::string>&, const Streams& io) -> base::Result<void> {
    // The flag is negative and the parameter positive, hence the "!": with --no-descriptions the
    // script is written with the request __completeNoDesc, otherwise with __complete. The choice
    // is thus fixed in the generated script.
    io.out(completionScript(shellName, self.root().name(), !self.boolFlag("no-descriptions")));
    return base::ok();
  };
  return cmd;
}

// The parent command sets no run function of its own; it only groups the shells.
std::unique_ptr<Command> completionCommand(Command& root) {
  auto cmd = std::make_unique<Command>();
  std::string prog = root.name();
  cmd->use = "completion";
  cmd->shortDesc = "Generate the autocompletion script for the specified shell";
  cmd->longDesc = fmt::format(
      "Generate the autocompletion script for {} for the specified shell.\n"
      "See each sub-command's help for details on how to use the generated script.\n",
      prog);
  cmd->args = {ArgRule::none, 0};
  // These names must match the ones completionScript and loadingHelp compare with. A name added
  // only here would get the PowerShell script and text under its own heading.
  for (std::string_view shell : {"bash", "zsh", "fish", "powershell"}) cmd->add(shellCommand(shell, prog));
  return cmd;
}

}  // namespace

void AddDefaultCommands(Command& root) {
  root.add(helpCommand(root));
  root.add(completionCommand(root));
}

}  // namespace velk::cli
