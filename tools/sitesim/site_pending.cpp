#include "tools/sitesim/site.h"

namespace sitesim {

Site make_huoshan() {
  return {.name = "huoshan",
          .handle = [](const Request&, State&) -> std::optional<Reply> { return std::nullopt; }};
}
Site make_meipai() {
  return {.name = "meipai",
          .handle = [](const Request&, State&) -> std::optional<Reply> { return std::nullopt; }};
}
Site make_weishi() {
  return {.name = "weishi",
          .handle = [](const Request&, State&) -> std::optional<Reply> { return std::nullopt; }};
}
Site make_netease() {
  return {.name = "yunyinyue",
          .handle = [](const Request&, State&) -> std::optional<Reply> { return std::nullopt; }};
}
Site make_momo() {
  return {.name = "momo",
          .handle = [](const Request&, State&) -> std::optional<Reply> { return std::nullopt; }};
}
Site make_xiaoying() {
  return {.name = "xiaoying",
          .handle = [](const Request&, State&) -> std::optional<Reply> { return std::nullopt; }};
}
Site make_toutiao() {
  return {.name = "toutiao",
          .handle = [](const Request&, State&) -> std::optional<Reply> { return std::nullopt; }};
}

}  // namespace sitesim
