#pragma once
// The program's modules: parts it loads when they are first needed rather than at start, so the
// window shows without waiting for their libraries (the web engine; the network side, with
// libcurl, the TLS libraries and the parse service).

#include <QObject>
#include <QString>

namespace app {

// The root object of module `file_name` (a Qt plugin), loaded once and kept for the rest of the
// process; nullptr, with a warning on standard error, when no folder holds one that loads.
// Looked for beside the program (the build, a portable copy), then in ../lib/vidparse (an
// installed one), then in the folders added below; no folder of the machine that built it,
// which on another machine anyone may have made.
QObject* load_module(const QString& file_name);

// One more folder to look for modules in: for a program that does not lie beside them (the tests).
void add_module_folder(const QString& folder);

}  // namespace app
