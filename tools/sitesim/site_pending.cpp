#include "tools/sitesim/site.h"

namespace sitesim {
namespace {
std::optional<Reply> none(const Request&, State&) { return std::nullopt; }
}  // namespace

Site make_netease() { return {.name = "yunyinyue", .handle = none}; }
Site make_momo() { return {.name = "momo", .handle = none}; }
Site make_xiaoying() { return {.name = "xiaoying", .handle = none}; }
Site make_toutiao() { return {.name = "toutiao", .handle = none}; }

}  // namespace sitesim
