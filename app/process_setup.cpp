/*
 * Readies the process for Qt: the sandbox switch under root, and an argv copy with an empty
 * program name.
 */
#include "app/process_setup.h"

#include <unistd.h>
#include <QCoreApplication>
#include <QtGlobal>

namespace app {

void prepare_process() {
  if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  }
}

QtArguments::QtArguments(int argc, char** argv) : count_(argc), values_(argv, argv + argc) {
  // Static, so the pointer stays valid for the application object's whole life.
  static char empty_name[] = "";
  if (values_.empty()) {
    values_.push_back(empty_name);
    count_ = 1;
  } else {
    values_[0] = empty_name;
  }
  values_.push_back(nullptr);  // argv ends with a null pointer
}

}  // namespace app
