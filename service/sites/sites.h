#pragma once
// The extractors of the nine sites, in the order the program's site table tries them.

#include <memory>
#include <vector>

#include "service/extractor.h"

namespace service::sites {

std::unique_ptr<Extractor> make_kuaishou();
std::unique_ptr<Extractor> make_douyin();
std::unique_ptr<Extractor> make_huoshan();
std::unique_ptr<Extractor> make_meipai();
std::unique_ptr<Extractor> make_weishi();
std::unique_ptr<Extractor> make_netease();
std::unique_ptr<Extractor> make_momo();
std::unique_ptr<Extractor> make_xiaoying();
std::unique_ptr<Extractor> make_toutiao();

// All nine, each once.
std::vector<std::unique_ptr<Extractor>> make_all();

}  // namespace service::sites
