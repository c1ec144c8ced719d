#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>

class CredentialStore;
class ImageCache;
class MainWindow;
class QNetworkAccessManager;
class ServiceClient;
class SettingsStore;
struct AppContext;

// Everything the kiosk is made of, wired once. Production takes its boundaries from the
// environment; tests hand in their own.
class Kiosk : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString settingsPath;
        QUrl serviceUrl;
        std::chrono::milliseconds requestTimeLimit{std::chrono::seconds(90)};
        CredentialStore* credentials = nullptr; // owned by the caller; the OS store when null
    };

    // CHECADOR_SERVICE_URL and CHECADOR_SETTINGS, with the built-in defaults.
    static Options fromEnvironment();

    explicit Kiosk(Options options, QObject* parent = nullptr);
    ~Kiosk() override;

    // Builds the first screen ("/home") and shows the window.
    void start();

    MainWindow& window() const { return *m_window; }
    AppContext& context() const { return *m_context; }
    SettingsStore& settings() const { return *m_settings; }

private:
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<CredentialStore> m_ownCredentials;
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<ServiceClient> m_service;
    std::unique_ptr<ImageCache> m_images;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<AppContext> m_context;
};
