#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velk::cli {

struct Command;

// Hidden requests the completion scripts call back into: the words typed so
// far, the last one being the word under the cursor (possibly empty). The
// answer is one candidate per line, "word<TAB>description" unless the
// descriptions are off. It is computed from the command tree alone.
inline constexpr std::string_view kCompleteRequest = "__complete";
inline constexpr std::string_view kCompleteRequestNoDesc = "__completeNoDesc";

std::string completionAnswer(Command& root, const std::vector<std::string>& words, bool descriptions);

// The completion script of one shell ("bash", "zsh", "fish", "powershell").
std::string completionScript(std::string_view shell, const std::string& program, bool descriptions);

}  // namespace velk::cli
