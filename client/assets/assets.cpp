#include "assets.h"

#include <QFontDatabase>
#include <QStringList>

namespace {

// Family names reported by the font database for the two bundled files; "Roboto" until
// initAssets() has run (or if a file could not be registered), which still finds a system Roboto.
QString g_regularFamily = QStringLiteral("Roboto");
QString g_mediumFamily = QStringLiteral("Roboto");
bool g_initialised = false;

QString registerFont(const QString& path, const QString& fallback)
{
    const int id = QFontDatabase::addApplicationFont(path);
    if (id < 0)
        return fallback;
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? fallback : families.first();
}

} // namespace

// Q_INIT_RESOURCE declares a function at file scope, so it must not be used inside a namespace.
static void initAssetResources()
{
    Q_INIT_RESOURCE(assets);
}

void initAssets()
{
    if (g_initialised)
        return;
    g_initialised = true;
    initAssetResources();
    g_regularFamily =
        registerFont(QStringLiteral(":/assets/fonts/Roboto-Regular.ttf"), g_regularFamily);
    g_mediumFamily =
        registerFont(QStringLiteral(":/assets/fonts/Roboto-Medium.ttf"), g_mediumFamily);
}

QFont appFont(const QString& family, qreal pointSize)
{
    const bool medium = family == QLatin1String("rmedium");
    QFont font(medium ? g_mediumFamily : g_regularFamily);
    font.setWeight(medium ? QFont::Medium : QFont::Normal);
    if (pointSize > 0)
        font.setPointSizeF(pointSize);
    return font;
}
