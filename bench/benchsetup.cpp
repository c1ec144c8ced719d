// Prepares a store for the load benchmark: the demo companies, many workers with known
// passwords (so that every registration is a new one, not a refused duplicate), and a photo.
//
//   checador-bench-setup --db STORE --key-file FILE --workers N --photo OUT.png
//
// Prints "account=<demo account>" for the wrk scripts.

#include <crypto.h>
#include <domain.h>
#include <png.h>
#include <store.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>

using namespace server;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOptions(
        {{QStringLiteral("db"), QStringLiteral("Store."), QStringLiteral("STORE")},
         {QStringLiteral("key-file"), QStringLiteral("Key file."), QStringLiteral("FILE")},
         {QStringLiteral("workers"), QStringLiteral("Workers to add."), QStringLiteral("N"),
          QStringLiteral("50000")},
         {QStringLiteral("photo"), QStringLiteral("Where to write the photo."),
          QStringLiteral("FILE")}});
    parser.process(app);

    QString error;
    auto fail = [&](const QString& what) {
        std::fprintf(stderr, "checador-bench-setup: %s\n", qPrintable(what));
        return 1;
    };
    const auto location = StoreLocation::parse(parser.value(QStringLiteral("db")), &error);
    if (!location)
        return fail(error);
    Store store(*location);
    if (!store.open(&error))
        return fail(error);
    const auto secrets = Secrets::load(parser.value(QStringLiteral("key-file")), true, &error);
    if (!secrets)
        return fail(error);
    Admin admin(store, *secrets);
    if (!admin.checkKey(&error) || !admin.seedDemo(&error))
        return fail(error);

    const int workers = parser.value(QStringLiteral("workers")).toInt();
    Session& session = store.session();
    if (!session.beginWrite())
        return fail(session.lastError());
    for (int i = 0; i < workers; ++i) {
        const WorkerInput worker{QStringLiteral("demo"),
                                 QStringLiteral("Carga %1").arg(i),
                                 QStringLiteral("clave%1").arg(i),
                                 QStringLiteral("09:00"),
                                 QStringLiteral("18:00"),
                                 QString(),
                                 QString()};
        if (!admin.addWorker(worker, &error))
            return fail(error);
    }
    if (!session.commit())
        return fail(session.lastError());

    // A kiosk photo: 320×240 with enough texture that it does not compress to nothing.
    quint32 noise = 12345;
    const QByteArray photo = png::encodeRgb(320, 240, [&](int x, int y) {
        noise = noise * 1103515245u + 12345u;
        const quint32 n = (noise >> 16) & 0x1f;
        return quint32(((x * 255 / 320) ^ n) << 16 | ((y * 255 / 240) ^ n) << 8 | (128 + n));
    });
    QFile file(parser.value(QStringLiteral("photo")));
    if (!file.open(QIODevice::WriteOnly) || file.write(photo) != photo.size())
        return fail(QStringLiteral("cannot write the photo"));
    std::printf("account=%s\n", qPrintable(secrets->accountFor(QStringLiteral("demo"))));
    return 0;
}
