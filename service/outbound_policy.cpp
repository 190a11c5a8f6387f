/*
 * Gathers every registered extractor's page and media domains into one net::OutboundPolicy, sorts
 * them and keeps each once, and returns it shared and read-only.
 */
#include "service/outbound_policy.h"

#include <algorithm>

namespace service {

std::shared_ptr<const net::OutboundPolicy> outbound_policy(const Registry& registry,
                                                           std::vector<std::string> test_allowance) {
  net::OutboundPolicy policy{.test_allowance = std::move(test_allowance)};
  for (const auto& extractor : registry.extractors()) {
    for (const auto list : {extractor->domains(), extractor->media_domains()}) {
      for (const std::string_view domain : list)
        policy.domains.emplace_back(domain);
    }
  }
  // ".invalid" never resolves: no name passes.
  if (policy.domains.empty()) policy.domains.emplace_back("invalid");
  std::sort(policy.domains.begin(), policy.domains.end());
  // std::unique drops only adjacent repeats, so it must follow the sort; two sites naming one
  // domain leave one entry.
  policy.domains.erase(std::unique(policy.domains.begin(), policy.domains.end()), policy.domains.end());
  return std::make_shared<const net::OutboundPolicy>(std::move(policy));
}

}  // namespace service
