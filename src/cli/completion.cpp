/*
 * Answers completion requests and produces the shell scripts that send them. completionScript
 * fills one shell's template with the program name and a request word, and the resulting script
 * runs the program with that request and the words typed so far. completionAnswer walks the
 * command tree through the finished words, then answers for the word under the cursor with flag
 * values, flag names, argument candidates or sub-command names, trying them in that order.
 */
#include "cli/completion.h"

#include <cctype>

#include <fmt/format.h>

#include "base/quote.h"
#include "cli/command.h"
#include "cli/tree.h"

namespace velk::cli {
namespace {

// Whether the word after this one is the flag's value. A word with '=' already carries its value,
// and a boolean flag takes none, so both give false; so does a bundle such as -ab, since only
// two-character short forms are looked up.
bool valueFlag(Command& cmd, std::string_view word) {
  if (word.find('=') != std::string_view::npos) return false;
  Flag* f = nullptr;
  if (word.starts_with("--"))
    f = cmd.findFlag(word.substr(2));
  else if (word.size() == 2 && word[0] == '-')
    f = cmd.findShorthand(word[1]);
  return f && f->type == FlagType::string;
}

Flag* flagOfWord(Command& cmd, std::string_view word) {
  if (word.starts_with("--")) return cmd.findFlag(word.substr(2));
  if (word.size() == 2 && word[0] == '-') return cmd.findShorthand(word[1]);
  return nullptr;
}

// The word under the cursor as the command will receive it: the shells hand
// over what was typed, with the quotes the user opened and the backslashes
// before blanks and bars. A backslash before a letter or digit stays, as in
// a Windows path.
std::string unquoted(std::string_view word) {
  std::string out;
  char quote = 0;
  for (size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (quote == '\'') {
      if (c == '\'')
        quote = 0;
      else
        out += c;
      continue;
    }
    if (c == '\\' && i + 1 < word.size() && !std::isalnum(static_cast<unsigned char>(word[i + 1]))) {
      out += word[++i];
      continue;
    }
    if (quote == 0 && (c == '"' || c == '\'')) {
      quote = c;
      continue;
    }
    if (quote == '"' && c == '"') {
      quote = 0;
      continue;
    }
    out += c;
  }
  return out;
}

std::string line(std::string_view word, std::string_view desc, bool descriptions) {
  if (!descriptions || desc.empty()) return fmt::format("{}\n", word);
  return fmt::format("{}\t{}\n", word, desc);
}

// The prefix, such as "--out=", is put back before every candidate because the shell replaces the
// whole word, not just the value. Matching uses the unescaped candidate; escaping applies only to
// the printed text.
std::string valueAnswer(Flag& f, const std::string& prefix, std::string_view current, bool descriptions) {
  if (!f.completeValue) return "";
  std::string partial = unquoted(current);
  std::string out;
  for (const Candidate& c : f.completeValue(partial))
    if (c.word.starts_with(partial))
      out += line(prefix + base::escapeControls(c.word), base::escapeControls(c.description), descriptions);
  return out;
}

}  // namespace

std::string completionAnswer(Command& root, const std::vector<std::string>& words, bool descriptions) {
  std::string current = words.empty() ? "" : words.back();
  // The empty case is tested first because end() - 1 is not valid on an empty vector.
  std::vector<std::string> done(words.begin(), words.empty() ? words.end() : words.end() - 1);

  // Walk down through the completed words; a string flag's value is not a
  // sub-command name. After `help` the words name a help topic: a command
  // path walked from the root again. Words that name no sub-command are the
  // command's positional arguments so far.
  Command* cmd = &root;
  Command* topic = nullptr;
  bool afterDash = false;
  std::vector<std::string> positional;
  for (size_t i = 0; i < done.size(); ++i) {
    const std::string& w = done[i];
    if (w == "--" && !afterDash) {
      afterDash = true;
      continue;
    }
    if (!afterDash && w.starts_with("-")) {
      // Skips the flag's value so that it is not taken for a sub-command or an argument. When the
      // flag is the last finished word, this steps past the end and the value is the current word,
      // handled after the loop.
      if (valueFlag(*cmd, w)) ++i;
      continue;
    }
    if (afterDash) {
      positional.push_back(w);
    } else if (topic) {
      if (Command* next = findChild(*topic, w)) topic = next;
    } else if (Command* next = findChild(*cmd, w)) {
      cmd = next;
      // Arguments gathered above a sub-command do not belong to it, so its own completer starts
      // with an empty list.
      positional.clear();
      // From here cmd stays on help while topic moves: for "help completion ba", topic goes from
      // the root to completion, and its children starting with "ba" are offered.
      if (isRootHelp(*cmd)) topic = &root;
    } else {
      positional.push_back(w);
    }
  }
  if (!done.empty() && !afterDash && valueFlag(*cmd, done.back())) {
    Flag* f = flagOfWord(*cmd, done.back());
    return f ? valueAnswer(*f, "", current, descriptions) : "";
  }
  // The form --name=value in one word. For "--out=re", eq is 5, the flag looked up is "out", the
  // prefix is "--out=" and the partial value is "re".
  if (!afterDash && current.starts_with("--") && current.find('=') != std::string::npos) {
    size_t eq = current.find('=');
    Flag* f = cmd->findFlag(std::string_view(current).substr(2, eq - 2));
    if (!f || f->type != FlagType::string) return "";
    return valueAnswer(*f, current.substr(0, eq + 1), current.substr(eq + 1), descriptions);
  }

  std::string out;
  // Only long forms are offered, so "-" lists every offered flag but "-o" matches none. After "--"
  // a leading dash is plain argument text and skips this branch.
  if (current.starts_with("-") && !afterDash) {
    for (const Flag* f : offeredFlags(*cmd)) {
      std::string longForm = "--" + f->name;
      if (longForm.starts_with(current)) out += line(longForm, f->usage, descriptions);
    }
    return out;
  }
  // A command with sub-commands offers their names first; its own completer takes over once an
  // argument or "--" shows that no sub-command is meant.
  if (!topic && cmd->completeArgs && (cmd->children.empty() || !positional.empty() || afterDash)) {
    std::string partial = unquoted(current);
    for (const Candidate& c : cmd->completeArgs(*cmd, positional, partial))
      if (c.word.starts_with(partial))
        out += line(base::escapeControls(c.word), base::escapeControls(c.description), descriptions);
    return out;
  }
  for (const Command* c : availableChildren(topic ? *topic : *cmd))
    if (c->name().starts_with(current)) out += line(c->name(), c->shortDesc, descriptions);
  return out;
}

namespace {

// The scripts are fmt templates: a doubled brace prints as one, and a single brace opens a
// placeholder. The raw string ends at the first closing parenthesis directly followed by a double
// quote, so a script must not contain that pair. Here "out" is declared before it is assigned,
// because "local" in the same statement would hide the program's exit status from "|| return".
constexpr std::string_view kBash = R"(# bash completion for {prog}
_{fn}_complete() {{
    local cur="${{COMP_WORDS[COMP_CWORD]}}"
    local IFS=$'\n'
    local out line word
    out=$("${{COMP_WORDS[0]}}" {req} "${{COMP_WORDS[@]:1:COMP_CWORD-1}}" "$cur" 2>/dev/null) || return
    COMPREPLY=()
    for line in $out; do
        word=${{line%%$'\t'*}}
        # bash inserts a candidate as it is: one the shell would split (a
        # blank, a |) goes in quotes, unless the user has opened a quote.
        if [[ $cur != [\"\']* && $word == *[^A-Za-z0-9_./:@%+,=-]* ]]; then
            if [[ $word == *[\"\\\$\`]* ]]; then
                printf -v word '%q' "$word"
            else
                word="\"$word\""
            fi
        fi
        COMPREPLY+=("$word")
    done
}}
complete -F _{fn}_complete {prog}
)";

// A colon in the word is escaped because _describe splits word and description at the first bare
// one. The ending serves both ways of loading: autoloaded from fpath, the file must run the
// function itself; sourced, it registers it with compdef.
constexpr std::string_view kZsh = R"(#compdef {prog}
# zsh completion for {prog}
_{fn}() {{
    local -a lines cands
    local line word desc
    lines=("${{(@f)$(${{words[1]}} {req} "${{(@)words[2,CURRENT-1]}}" "${{words[CURRENT]}}" 2>/dev/null)}}")
    for line in $lines; do
        [[ -z $line ]] && continue
        word=${{line%%$'\t'*}}
        word=${{word//:/\\:}}
        if [[ $line == *$'\t'* ]]; then
            desc=${{line#*$'\t'}}
            cands+=("$word:$desc")
        else
            cands+=("$word")
        fi
    done
    _describe -t commands '{prog}' cands
}}
if [[ $zsh_eval_context[-1] == loadautofunc ]]; then
    _{fn} "$@"
else
    compdef _{fn} {prog}
fi
)";

// Fish reads "word<TAB>description" lines itself, so the answer is passed through without parsing.
constexpr std::string_view kFish = R"(# fish completion for {prog}
function __{fn}_complete
    set -l tokens (commandline -opc)
    set -l current (commandline -ct)
    $tokens[1] {req} $tokens[2..-1] "$current" 2>/dev/null
end
complete -c {prog} -f -a '(__{fn}_complete)'
)";

// A non-empty word under the cursor is also the last command element and is removed from $typed
// before being passed separately. One element is a case of its own because the range 0..-1 counts
// backwards in PowerShell and would select elements instead of none.
constexpr std::string_view kPowerShell = R"(# powershell completion for {prog}
Register-ArgumentCompleter -Native -CommandName '{prog}' -ScriptBlock {{
    param($WordToComplete, $CommandAst, $CursorPosition)
    $elements = @($CommandAst.CommandElements | ForEach-Object {{ $_.ToString() }})
    $program = $elements[0]
    $typed = @()
    if ($elements.Count -gt 1) {{ $typed = @($elements[1..($elements.Count - 1)]) }}
    if ($WordToComplete -ne '' -and $typed.Count -gt 0) {{
        if ($typed.Count -eq 1) {{ $typed = @() }} else {{ $typed = @($typed[0..($typed.Count - 2)]) }}
    }}
    if ($WordToComplete -eq '') {{
        # Windows PowerShell drops empty native arguments; a quoted pair
        # reaches the program as one empty argument.
        if ($PSVersionTable.PSVersion.Major -ge 7 -and $PSNativeCommandArgumentPassing -ne 'Legacy') {{
            $current = ''
        }} else {{
            $current = '""'
        }}
    }} else {{
        $current = $WordToComplete
    }}
    $answer = & $program {req} @typed $current 2>$null
    foreach ($line in $answer) {{
        if ($line -eq '') {{ continue }}
        $parts = $line -split "`t", 2
        $tip = if ($parts.Count -gt 1) {{ $parts[1] }} else {{ $parts[0] }}
        $text = $parts[0]
        if ($text -match '[\s|&;(){{}}<>,''"`$@#]') {{ $text = "'" + ($text -replace "'", "''") + "'" }}
        [System.Management.Automation.CompletionResult]::new($text, $parts[0], 'ParameterValue', $tip)
    }}
}}
)";

// Turns the program name into part of a shell function name: "my-tool" gives "my_tool". The
// templates put an underscore in front, so a leading digit does no harm.
std::string identifier(const std::string& program) {
  std::string id;
  for (char c : program) id += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  return id;
}

}  // namespace

std::string completionScript(std::string_view shell, const std::string& program, bool descriptions) {
  // Any name other than the first three gets the PowerShell script.
  std::string_view tmpl = shell == "bash" ? kBash : shell == "zsh" ? kZsh : shell == "fish" ? kFish : kPowerShell;
  std::string_view req = descriptions ? kCompleteRequest : kCompleteRequestNoDesc;
  // The template is chosen at run time, so fmt cannot check it while compiling; a stray single
  // brace shows up only as an exception when that script is requested.
  return fmt::format(fmt::runtime(tmpl), fmt::arg("prog", program), fmt::arg("fn", identifier(program)),
                     fmt::arg("req", req));
}

}  // namespace velk::cli
