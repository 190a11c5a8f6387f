/*
 * Finds a Qt plugin by file name across a fixed list of folders and returns its root object. The
 * extra folders live in one process-wide list that add_module_folder extends and every later
 * search reads.
 */
#include "app/modules.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPluginLoader>
#include <QStringList>

namespace app {
namespace {

QStringList& more_folders() {
  static QStringList folders;
  return folders;
}

}  // namespace

QObject* load_module(const QString& file_name) {
  const QString here = QCoreApplication::applicationDirPath();
  // The order is the program's folder, then ../lib/vidparse, then added folders in the order they
  // were added.
  const QStringList folders = QStringList{here, here + QStringLiteral("/../lib/vidparse")} + more_folders();
  bool found = false;
  for (const QString& folder : folders) {
    const QString path = folder + QLatin1Char('/') + file_name;
    if (!QFileInfo::exists(path)) continue;
    found = true;
    QPluginLoader loader(path);
    // A file that exists but fails to load gets a warning, and the search moves on to the next
    // folder.
    if (QObject* root = loader.instance()) return root;
    qWarning("vidparse: the module %s did not load: %s", qPrintable(path), qPrintable(loader.errorString()));
  }
  if (!found)
    qWarning("vidparse: no module %s beside the program or in ../lib/vidparse", qPrintable(file_name));
  return nullptr;
}

void add_module_folder(const QString& folder) {
  more_folders().append(folder);
}

}  // namespace app
