/*
 * Builds the text catalogue once, on its first call, and shares it.
 */
#include "resolve/texts.h"

namespace resolve {

const Texts& texts() {
  static const Texts catalogue;
  return catalogue;
}

}  // namespace resolve
