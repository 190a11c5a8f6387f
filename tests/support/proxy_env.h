#pragma once
// Routes the program's built-in host names to a local server for the length of a scope, the
// way a user routes them: through http_proxy. The earlier values come back afterwards.

#include <string>

#include "tests/support/scoped_env.h"

namespace testing_support {

class ProxyEnv {
 public:
  explicit ProxyEnv(const std::string& proxy_url)
      : http_proxy_("http_proxy", proxy_url), no_proxy_("no_proxy") {}

 private:
  ScopedEnv http_proxy_;
  ScopedEnv no_proxy_;
};

}  // namespace testing_support
