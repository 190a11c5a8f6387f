// The reference for the start-up figures: a bare Qt window of the program's size, made the way
// the program makes its application object, and nothing else.

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget window;
  window.setFixedSize(1032, 632);
  window.move(50, 50);
  window.show();
  return QApplication::exec();
}
