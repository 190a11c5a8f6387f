#pragma once
// The extractors of the nine sites, in the order the program's site table tries them.

#include <memory>
#include <string>
#include <vector>

#include "service/extractor.h"

namespace service::sites {

// What the programs tell the extractors; the extractors read no environment of their own.
struct SitesConfig {
  // A user's browser cookies for the routes that need one (Kuaishou's desktop page, Xigua's own
  // page); empty: those routes are not tried.
  std::string kuaishou_cookie{};
  std::string xigua_cookie{};
  // Each site tries the route that answered last first. Off, a site keeps its own order on
  // every link, as the catalogue's expectations name the routes.
  bool remember_routes = true;
};

// The cookies of VIDPARSE_KUAISHOU_COOKIE and VIDPARSE_XIGUA_COOKIE, as the programs take them.
SitesConfig sites_config_from_environment();

std::unique_ptr<Extractor> make_kuaishou(const SitesConfig& config = {});
// Douyin's short links also lead to Xigua works, which `xigua` reads (a Toutiao/Xigua extractor
// of the same configuration when none is given).
std::unique_ptr<Extractor> make_douyin(const SitesConfig& config = {},
                                       std::unique_ptr<Extractor> xigua = nullptr);
std::unique_ptr<Extractor> make_huoshan(const SitesConfig& config = {});
std::unique_ptr<Extractor> make_meipai(const SitesConfig& config = {});
std::unique_ptr<Extractor> make_weishi(const SitesConfig& config = {});
std::unique_ptr<Extractor> make_netease(const SitesConfig& config = {});
std::unique_ptr<Extractor> make_momo(const SitesConfig& config = {});
std::unique_ptr<Extractor> make_xiaoying(const SitesConfig& config = {});
std::unique_ptr<Extractor> make_toutiao(const SitesConfig& config = {});

// All nine, each once: the registry's list.
std::vector<std::unique_ptr<Extractor>> make_all(const SitesConfig& config = {});

}  // namespace service::sites
