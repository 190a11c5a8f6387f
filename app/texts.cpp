/*
 * Hands out one catalogue, built on the first call and kept.
 */
#include "app/texts.h"

namespace app {

const Texts& texts() {
  static const Texts catalogue;
  return catalogue;
}

}  // namespace app
