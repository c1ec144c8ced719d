/*
 * Builds and owns the kiosk's parts. One network manager is shared by the service client and the
 * image cache. The settings store gets either the caller's credential store or one the kiosk owns.
 * AppContext bundles references to these parts for the screens, and registerRoutes hands it to the
 * navigator. start must come after construction.
 */
#include "kiosk.h"

#include "appcontext.h"
#include "mainwindow.h"
#include "navigator.h"
#include "routes.h"
#include "service/serviceclient.h"
#include "settings/credentialstore.h"
#include "settings/imagecache.h"
#include "settings/settingsstore.h"

#include <QNetworkAccessManager>
#include <QProcessEnvironment>

Kiosk::Options Kiosk::fromEnvironment()
{
    const auto env = QProcessEnvironment::systemEnvironment();
    Options options;
    // An unset or empty CHECADOR_SETTINGS falls back to the store's default location.
    options.settingsPath = env.value(QStringLiteral("CHECADOR_SETTINGS"));
    if (options.settingsPath.isEmpty())
        options.settingsPath = SettingsStore::defaultLocation();
    options.serviceUrl = ServiceClient::baseUrlFromEnvironment();
    return options;
}

Kiosk::Kiosk(Options options, QObject* parent)
    : QObject(parent)
    , m_network(std::make_unique<QNetworkAccessManager>())
{
    CredentialStore* credentials = options.credentials;
    // A null credentials option makes the kiosk create and own a keychain store.
    if (!credentials) {
        m_ownCredentials = std::make_unique<KeychainCredentialStore>();
        credentials = m_ownCredentials.get();
    }
    m_settings = std::make_unique<SettingsStore>(options.settingsPath, credentials);
    m_service = std::make_unique<ServiceClient>(m_network.get(), options.serviceUrl,
                                                options.requestTimeLimit);
    m_images = std::make_unique<ImageCache>(m_network.get());
    m_window = std::make_unique<MainWindow>();
    m_context = std::make_unique<AppContext>(
        AppContext{*m_settings, *m_service, m_window->navigator(), *m_images});
    registerRoutes(m_window->navigator(), *m_context);
}

// Members are destroyed in reverse declaration order, which would destroy m_context before
// m_window without this explicit reset.
Kiosk::~Kiosk()
{
    // Screens hold references into the context: they go before it does.
    m_window.reset();
}

void Kiosk::start()
{
    // The first screen is built before the window is shown; the window appears only once every
    // option is in place.
    m_window->navigator().goToAndClear(route::home);
    m_window->present();
}
