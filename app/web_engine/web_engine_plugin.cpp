// The module that links Qt WebEngine: the window loads it when its first preview is shown.

#include <QNetworkProxyFactory>
#include <QObject>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "app/web_view_maker.h"

namespace app {

class WebEnginePlugin : public QObject, public WebViewMaker {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID VIDPARSE_WEB_VIEW_MAKER_IID)
  Q_INTERFACES(app::WebViewMaker)

 public:
  QWidget* make_view(QWidget* parent, const QString& document_ready_script) override {
    // The engine's requests honour the system proxy settings (on Linux, http_proxy and its kin).
    // Set here, before the engine starts, so the window's start does not load Qt Network.
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    auto* view = new QWebEngineView(parent);
    QWebEngineSettings* settings = view->page()->settings();
    // The page is a local file that plays a remote video by itself.
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    // The page is written in the program's code page and says nothing of it.
    settings->setDefaultTextEncoding(QStringLiteral("GBK"));

    QWebEngineScript script;
    script.setName(QStringLiteral("flash-to-video"));
    script.setSourceCode(document_ready_script);
    script.setInjectionPoint(QWebEngineScript::DocumentReady);
    script.setWorldId(QWebEngineScript::ApplicationWorld);
    script.setRunsOnSubFrames(true);
    view->page()->scripts().insert(script);
    return view;
  }
};

}  // namespace app

#include "web_engine_plugin.moc"
