#pragma once
// The HTML view: a web view that comes into being on its first navigation, so the window opens
// without waiting for the web engine. Until then the bare widget stands in its place and size.
// The engine comes from a module (vidparse_web_engine.so) loaded then, so the program neither
// links nor loads Qt WebEngine before a preview needs it.
//
// Pages written for the Flash player play in it: every Flash `embed` that passes a "video="
// variable is replaced, once the document is ready, by an HTML5 video of the embed's size.

#include <QString>
#include <QUrl>
#include <QWidget>

namespace app {

class HtmlView : public QWidget {
  Q_OBJECT
 public:
  explicit HtmlView(QWidget* parent = nullptr);

  void navigate(const QUrl& url);

  // The web view (a QWebEngineView) once a navigation made it, else nullptr; also nullptr when
  // the engine's module could not be loaded, and then nothing is shown.
  QWidget* web_view() const { return view_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* view_ = nullptr;
  bool tried_ = false;  // the module is looked for once
};

// The script that stands in for the Flash player in every page the view shows.
extern const char* const kFlashToVideoScript;

}  // namespace app
