/*
 * Turns a company's stored design into the colours and pictures the screens draw. ver_diseno
 * copies the stored texts over a Diseno's built-in defaults. The colour getters pass each text
 * through colorFromText, each with its own fallback colour. imageSource decides whether an image
 * reference names a bundled asset or a network address.
 */
#include "diseno.h"

#include "common/diagnostic.h"
#include "settingsstore.h"

namespace {

// A stored "#033F75" becomes "0xff033F75": every '#' is dropped and full alpha is put in front. An
// absent or empty value leaves the field as it was.
void readColour(const SettingsStore& settings, const QString& key, QString& field)
{
    const auto stored = settings.read(key);
    if (stored && !stored->isEmpty())
        field = QStringLiteral("0xff") + QString(*stored).remove(QLatin1Char('#'));
}

void readImage(const SettingsStore& settings, const QString& key, QString& field)
{
    const auto stored = settings.read(key);
    if (stored && !stored->isEmpty())
        field = *stored;
}

bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

} // namespace

void Diseno::ver_diseno(const SettingsStore& settings)
{
    readColour(settings, QStringLiteral("cfondo"), cfondo);
    readColour(settings, QStringLiteral("cboton"), cboton);
    readColour(settings, QStringLiteral("ctxtboton"), ctxtboton);
    readColour(settings, QStringLiteral("ciconos"), ciconos);
    readImage(settings, QStringLiteral("imglogin"), imglogin);
    readImage(settings, QStringLiteral("imglogo"), imglogo);
}

QColor Diseno::fondo() const
{
    return colorFromText(cfondo, defaultColour::fondo);
}
QColor Diseno::boton() const
{
    return colorFromText(cboton, defaultColour::boton);
}
QColor Diseno::txtboton() const
{
    return colorFromText(ctxtboton, defaultColour::blanco);
}
QColor Diseno::iconos() const
{
    return colorFromText(ciconos, defaultColour::blanco);
}

// A text is accepted only when it starts with "0x" or "0X" and has at least one more character,
// all of them hexadecimal. So "0x" alone, "ff033f75" with no prefix, and "0xff03zz75" all give the
// fallback and a diagnostic.
QColor colorFromText(const QString& text, const QColor& fallback)
{
    const bool prefixed =
        text.startsWith(QLatin1String("0x")) || text.startsWith(QLatin1String("0X"));
    const QStringView digits = prefixed ? QStringView(text).mid(2) : QStringView();
    if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), isHexDigit)) {
        logDiagnostic(
            QStringLiteral("design: \"%1\" is not a colour; drawing the default").arg(text));
        return fallback;
    }
    // The number's low 32 bits are alpha, red, green and blue: the last eight digits.
    const quint32 argb = digits.right(8).toUInt(nullptr, 16);
    return QColor::fromRgba(argb);
}

// Each kind recognises its own bundled names, and "assets/logo.png" counts only for the logo. Any
// other reference becomes a QUrl for ImageCache to fetch, whether or not it is valid; an empty url
// never comes back.
ImageSource imageSource(const QString& reference, ImageKind kind)
{
    if (kind == ImageKind::Logo) {
        if (reference.isEmpty() || reference == QLatin1String("imagenes/logo.png") ||
            reference == QLatin1String("assets/logo.png"))
            return {QStringLiteral(":/assets/logo.png"), {}};
    } else if (reference.isEmpty() || reference == QLatin1String("imagenes/login.png")) {
        return {QStringLiteral(":/assets/login.png"), {}};
    }
    return {{}, QUrl(reference)};
}
