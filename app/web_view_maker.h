#pragma once
// What the web engine module offers the window: a web view made on demand. The module alone
// links Qt WebEngine, so the program starts without loading the engine's libraries; the HTML
// view loads the module when its first page comes.

#include <QString>
#include <QtPlugin>

class QWidget;

namespace app {

class WebViewMaker {
 public:
  virtual ~WebViewMaker() = default;
  // A web view child of `parent` that runs `document_ready_script` in every page it shows and
  // loads whatever is written to its "url" property.
  virtual QWidget* make_view(QWidget* parent, const QString& document_ready_script) = 0;
};

}  // namespace app

#define VIDPARSE_WEB_VIEW_MAKER_IID "vidparse.WebViewMaker/1"
Q_DECLARE_INTERFACE(app::WebViewMaker, VIDPARSE_WEB_VIEW_MAKER_IID)
