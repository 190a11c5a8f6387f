#pragma once
// What the process must settle before the Qt application object exists: the HTML view's needs.

#include <vector>

namespace app {

// Call before QApplication is constructed. The HTML view's engine refuses its sandbox when the
// process runs as root, so the sandbox is turned off then (and only then).
void prepare_process();

// The arguments the application object is made with: the program's own, with an empty first
// one. Qt shows a window whose title is empty under the application's name, which it takes
// from the first argument; the window's title is empty, and so is what its title bar shows.
class QtArguments {
 public:
  QtArguments(int argc, char** argv);
  QtArguments(const QtArguments&) = delete;
  QtArguments& operator=(const QtArguments&) = delete;

  // For the application object, which keeps them for its whole life.
  int& count() { return count_; }
  char** values() { return values_.data(); }

 private:
  int count_ = 0;
  std::vector<char*> values_{};
};

}  // namespace app
