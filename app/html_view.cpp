#include "app/html_view.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include "app/modules.h"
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

WebViewMaker* load_web_engine() {
  return qobject_cast<WebViewMaker*>(load_module(QStringLiteral("vidparse_web_engine.so")));
}

}  // namespace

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
