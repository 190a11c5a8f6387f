#pragma once
// The service's outbound policy (net/outbound.h) from its registry: every registered site's
// domains and media domains, ports 80 and 443, public addresses only.

#include <memory>
#include <string>
#include <vector>

#include "net/outbound.h"
#include "service/registry.h"

namespace service {

// Domains sorted, each once. A registry without domains gives a policy that no name passes (an
// empty list would let any through). `test_allowance`: see net::OutboundPolicy, tests only.
std::shared_ptr<const net::OutboundPolicy> outbound_policy(const Registry& registry,
                                                           std::vector<std::string> test_allowance = {});

}  // namespace service
