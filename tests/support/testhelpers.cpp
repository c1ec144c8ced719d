/*
 * Sets up tests with a settings file in a temporary directory and a fully built Kiosk pointing at
 * a given service URL. It also describes the navigator's layer stack as a list of names.
 */
#include "testhelpers.h"

#include "app/mainwindow.h"
#include "assets/assets.h"

TempSettings::TempSettings()
{
    m_dir.setAutoRemove(true);
}

KioskHarness::KioskHarness(const QUrl& serviceUrl, std::chrono::milliseconds timeLimit,
                           const QString& settingsPath)
    : m_settingsPath(settingsPath.isEmpty() ? m_temp.path() : settingsPath)
{
    // Assets are initialised before the Kiosk is constructed.
    initAssets();
    Kiosk::Options options;
    options.settingsPath = m_settingsPath;
    options.serviceUrl = serviceUrl;
    options.requestTimeLimit = timeLimit;
    m_kiosk = std::make_unique<Kiosk>(options);
}

Navigator& KioskHarness::navigator()
{
    return m_kiosk->window().navigator();
}

QStringList layerNames(const Navigator& navigator)
{
    QStringList names;
    for (const Navigator::Layer& layer : navigator.layers()) {
        // A layer with a route is named by that route; only layers without one fall back to their
        // kind.
        if (!layer.route.isEmpty())
            names << layer.route;
        else if (layer.kind == Navigator::LayerKind::Dialog)
            names << QStringLiteral("dialog");
        else if (layer.kind == Navigator::LayerKind::DialogPage)
            names << QStringLiteral("dialog page");
        else
            names << QStringLiteral("page");
    }
    return names;
}
