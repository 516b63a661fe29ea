#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "output/console.h"

namespace velk::precommit {

// One entry of a .sops.yaml creation_rules list, as far as the check needs
// it: which files sops encrypts under that rule.
struct SopsCreationRule {
  // nullopt: the rule has no path_regex and covers every file.
  std::optional<std::string> pathRegex;
};

// The creation rules of a .sops.yaml file, in order. Block-style YAML is
// read; a file this reader cannot take for certain (JSON, flow style,
// anchors and aliases, tags, block scalars, values over several lines, more
// than one document) is an error that names the line and the reason, never
// "no rules".
base::Result<std::vector<SopsCreationRule>> parseSopsCreationRules(std::string_view content);

// Whether one of the rules covers a path relative to the .sops.yaml's
// directory. The expressions are Go regular expressions, as sops reads them
// (RE2 syntax), searched for, not anchored. An expression that cannot be
// read (syntax RE2 lacks, a size it refuses) is an error naming the rule.
base::Result<bool> sopsRulesCover(const std::vector<SopsCreationRule>& rules, std::string_view relPath);

// The staged paths that a creation rule of the nearest .sops.yaml above them
// covers. sopsConfigs are the tracked .sops.yaml paths, relative to the top
// level; a .sops.yaml file itself is never a secrets file. A configuration
// that cannot be read for certain is an error naming it.
base::Result<std::vector<std::string>> stagedSecretsFiles(const std::string& root,
                                                          const std::vector<std::string>& staged,
                                                          const std::vector<std::string>& sopsConfigs);

// Of the secrets files, those whose staged content carries no sops metadata:
// plaintext about to be committed. The content is read from the index, which
// is what the commit takes.
base::Result<std::vector<std::string>> findUnencryptedSecretsFiles(const std::string& root,
                                                                   const std::vector<std::string>& secretsFiles);
void reportUnencryptedSecretsFiles(const std::vector<std::string>& files, const output::Console& io);
// Why the check cannot tell which files must be encrypted; the commit is refused.
void reportUnreadableSopsConfig(const base::Error& err, const output::Console& io);

}  // namespace velk::precommit
