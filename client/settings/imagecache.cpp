/*
 * Downloads images from web addresses, decodes them and keeps each successfully decoded image
 * under its address for the rest of the run. fetch answers from memory when it can. Otherwise it
 * queues the caller as a waiter, and only the first waiter for an address starts the download.
 * finish decodes the reply, caches a successful image, and calls every waiter whose context object
 * still exists.
 */
#include "imagecache.h"

#include "common/diagnostic.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

ImageCache::ImageCache(QNetworkAccessManager* network, QObject* parent)
    : QObject(parent)
    , m_network(network)
{
}

void ImageCache::fetch(const QUrl& url, QObject* context, std::function<void(const QImage&)> done)
{
    if (const auto it = m_images.constFind(url); it != m_images.cend()) {
        done(*it);
        return;
    }
    // Checked before the waiter is added: only the first caller for an address starts a download
    // or a failure; later ones just join its list.
    const bool alreadyAsked = m_waiting.contains(url);
    m_waiting[url].push_back({context, std::move(done)});
    if (alreadyAsked)
        return;

    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        // Only web addresses are images on the network; anything else shows nothing.
        QMetaObject::invokeMethod(
            this, [this, url] { finish(url, nullptr); }, Qt::QueuedConnection);
        return;
    }
    // A transfer that goes 30 seconds without data is dropped. The progress check aborts any body
    // that passes maxBytes; the reply then finishes with an error, which gives a null image.
    QNetworkRequest request(url);
    request.setTransferTimeout(30000);
    QNetworkReply* reply = m_network->get(request);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > maxBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, url, reply] { finish(url, reply); });
}

void ImageCache::finish(const QUrl& url, QNetworkReply* reply)
{
    QImage image;
    if (reply) {
        reply->deleteLater();
        if (reply->error() == QNetworkReply::NoError)
            image = QImage::fromData(reply->readAll());
        // Failures are not cached, so a later fetch of the same address tries again.
        if (image.isNull())
            logDiagnostic(QStringLiteral("image: %1 could not be loaded").arg(url.toString()));
        else
            m_images.insert(url, image);
    }
    const std::vector<Waiter> waiters = m_waiting.take(url);
    for (const Waiter& waiter : waiters) {
        if (waiter.context)
            waiter.done(image);
    }
}

std::optional<QImage> ImageCache::cached(const QUrl& url) const
{
    const auto it = m_images.constFind(url);
    if (it == m_images.cend())
        return std::nullopt;
    return *it;
}

void ImageCache::clear()
{
    m_images.clear();
}
