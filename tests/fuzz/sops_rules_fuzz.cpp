// .sops.yaml creation rules as the pre-commit check reads them: the first
// line is a path, the rest the file.
#include <string>

#include "fuzz_input.h"
#include "precommit/sops_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velk::precommit;
  auto [path, content] = velk::fuzz::splitFirstLine(velk::fuzz::text(data, size));
  auto rules = parseSopsCreationRules(content);
  if (!rules) {
    velk::fuzz::require(!rules.error().message.empty(), "a refusal names its reason");
    return 0;
  }
  auto covered = sopsRulesCover(*rules, path);
  if (!covered) {
    velk::fuzz::require(covered.error().message.starts_with("creation rule "), "a refused expression names its rule");
    return 0;
  }
  bool catchAll = false;
  for (const auto& r : *rules) catchAll = catchAll || !r.pathRegex || r.pathRegex->empty();
  if (catchAll) velk::fuzz::require(*covered, "a rule without path_regex covers every path");
  if (rules->empty()) velk::fuzz::require(!*covered, "no rules cover nothing");
  return 0;
}
