/*
 * Builds the extractors' configuration from the two cookie variables, and the list of all nine
 * extractors, each given that same configuration.
 */
#include "service/sites/sites.h"

#include <cstdlib>

namespace service::sites {

SitesConfig sites_config_from_environment() {
  SitesConfig config;
  // An unset variable leaves the cookie empty, so that site's cookie route is not tried;
  // remember_routes keeps its default.
  if (const char* cookie = std::getenv("VIDPARSE_KUAISHOU_COOKIE")) config.kuaishou_cookie = cookie;
  if (const char* cookie = std::getenv("VIDPARSE_XIGUA_COOKIE")) config.xigua_cookie = cookie;
  return config;
}

std::vector<std::unique_ptr<Extractor>> make_all(const SitesConfig& config) {
  std::vector<std::unique_ptr<Extractor>> all;
  all.push_back(make_kuaishou(config));
  all.push_back(make_douyin(config));
  all.push_back(make_huoshan(config));
  all.push_back(make_meipai(config));
  all.push_back(make_weishi(config));
  all.push_back(make_netease(config));
  all.push_back(make_momo(config));
  all.push_back(make_xiaoying(config));
  all.push_back(make_toutiao(config));
  return all;
}

}  // namespace service::sites
