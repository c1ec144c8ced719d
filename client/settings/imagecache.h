#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

// Decoded images from web addresses, kept in memory for the run so that every screen showing the
// company's logo does not download it again. Emptied on demand (a new sign-in may bring a new
// design).
class ImageCache : public QObject {
    Q_OBJECT
public:
    // Downloads larger than this are abandoned: no logo needs more.
    static constexpr qint64 maxBytes = 16 * 1024 * 1024;

    explicit ImageCache(QNetworkAccessManager* network, QObject* parent = nullptr);

    // Hands the decoded image to `done` on the context's behalf: at once when cached, otherwise
    // when downloaded. An address that cannot be loaded or decoded gives a null image. Nothing is
    // called once the context is gone.
    void fetch(const QUrl& url, QObject* context, std::function<void(const QImage&)> done);

    std::optional<QImage> cached(const QUrl& url) const;
    void clear();

private:
    struct Waiter {
        QPointer<QObject> context;
        std::function<void(const QImage&)> done;
    };
    void finish(const QUrl& url, QNetworkReply* reply);

    QNetworkAccessManager* m_network;
    QHash<QUrl, QImage> m_images;
    QHash<QUrl, std::vector<Waiter>> m_waiting;
};
