/*
 * Registers a site named toutiao whose handler answers every request with nullopt.
 */
#include "tools/sitesim/site.h"

namespace sitesim {
namespace {
std::optional<Reply> none(const Request&, State&) {
  return std::nullopt;
}
}  // namespace

Site make_toutiao() {
  return {.name = "toutiao", .handle = none};
}

}  // namespace sitesim
