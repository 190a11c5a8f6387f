#include "app/html_view.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QOpenGLContext>
#include <QPluginLoader>
#include <QStringList>
#include <QSurfaceFormat>

#include "app/web_view_maker.h"

// Qt's own setter of the context every GL user shares; the application sets it at construction
// when asked to up front, which would load the GL driver (tens of MiB) at every start.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace app {

// The page percent-encodes the characters that could break its attribute ("&", '"', '<', '>');
// only those are decoded, so the address's own escapes reach the server as they were.
const char* const kFlashToVideoScript = R"js(
(function () {
  function undoPageEscapes(text) {
    return text.replace(/%(26|22|3C|3E)/gi, function (escape) {
      return decodeURIComponent(escape);
    });
  }
  var embeds = Array.prototype.slice.call(document.getElementsByTagName('embed'));
  embeds.forEach(function (embed) {
    var found = /(?:^|&)video=([^&]*)/.exec(embed.getAttribute('flashvars') || '');
    if (!found) return;
    var video = document.createElement('video');
    video.controls = true;
    video.autoplay = true;
    ['width', 'height'].forEach(function (name) {
      var value = embed.getAttribute(name);
      if (value !== null) video.setAttribute(name, value);
    });
    video.src = undoPageEscapes(found[1]);
    embed.parentNode.replaceChild(video, embed);
  });
})();
)js";

namespace {

// The web engine needs a context shared with the widgets before it loads. Made here, on the first
// preview, rather than by the application at start. It lives as long as the process.
void share_gl_context() {
  if (QOpenGLContext::globalShareContext() != nullptr) return;
  auto* context = new QOpenGLContext(QCoreApplication::instance());
  context->setFormat(QSurfaceFormat::defaultFormat());
  if (!context->create()) {
    qWarning("vidparse: no OpenGL context for the web engine; the preview may stay blank");
    delete context;
    return;
  }
  qt_gl_set_global_share_context(context);
  // What the engine checks once it loads; the context above is what the attribute would have made.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

QStringList& more_folders() {
  static QStringList folders;
  return folders;
}

// The module beside the program (the build, a portable copy) or in ../lib/vidparse (an installed
// one); no folder of the machine that built it, which on another machine anyone may have made.
WebViewMaker* load_web_engine() {
  const QString name = QStringLiteral("vidparse_web_engine.so");
  const QString here = QCoreApplication::applicationDirPath();
  const QStringList folders = QStringList{here, here + QStringLiteral("/../lib/vidparse")} + more_folders();
  for (const QString& folder : folders) {
    const QString path = folder + QLatin1Char('/') + name;
    if (!QFileInfo::exists(path)) continue;
    QPluginLoader loader(path);
    // The engine stays loaded for the rest of the process; its view lives as long.
    if (auto* maker = qobject_cast<WebViewMaker*>(loader.instance())) return maker;
    qWarning("vidparse: the web engine module %s did not load: %s", qPrintable(path),
             qPrintable(loader.errorString()));
  }
  return nullptr;
}

}  // namespace

void add_web_engine_folder(const QString& folder) {
  more_folders().append(folder);
}

HtmlView::HtmlView(QWidget* parent) : QWidget(parent) {}

void HtmlView::navigate(const QUrl& url) {
  if (view_ == nullptr && !tried_) {
    tried_ = true;
    share_gl_context();
    if (WebViewMaker* maker = load_web_engine()) {
      view_ = maker->make_view(this, QString::fromUtf8(kFlashToVideoScript));
      view_->setGeometry(rect());
      view_->show();
    }
  }
  if (view_ != nullptr) view_->setProperty("url", url);
}

void HtmlView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (view_ != nullptr) view_->setGeometry(rect());
}

}  // namespace app
