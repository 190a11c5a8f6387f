#include "service/sites/sites.h"

namespace service::sites {

std::vector<std::unique_ptr<Extractor>> make_all() {
  std::vector<std::unique_ptr<Extractor>> all;
  for (auto make : {make_kuaishou, make_douyin, make_huoshan, make_meipai, make_weishi, make_netease,
                    make_momo, make_xiaoying, make_toutiao}) {
    all.push_back(make());
  }
  return all;
}

}  // namespace service::sites
