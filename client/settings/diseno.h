#pragma once

#include <QColor>
#include <QString>
#include <QUrl>

class SettingsStore;

// A company's design as the screens draw it: four colour texts ("0x" and hexadecimal digits,
// ARGB in the low 32 bits) and two image references.
// What a palette draws when the company's design has no (readable) colour for a field.
namespace defaultColour {
inline const QColor fondo{0x03, 0x3f, 0x75}; // dark blue
inline const QColor boton{0x18, 0xc2, 0xb2}; // turquoise
inline const QColor blanco{0xff, 0xff, 0xff};
} // namespace defaultColour

struct Diseno {
    QString cfondo = QStringLiteral("0xff033f75");
    QString cboton = QStringLiteral("0xff18c2b2");
    QString ctxtboton = QStringLiteral("0xffffffff");
    QString ciconos = QStringLiteral("0xffffffff");
    QString imglogin;
    QString imglogo;

    // Reads the stored design over the defaults: a colour "#RRGGBB" becomes "0xffRRGGBB"; an
    // absent or empty value keeps the default.
    void ver_diseno(const SettingsStore& settings);

    QColor fondo() const;
    QColor boton() const;
    QColor txtboton() const;
    QColor iconos() const;

    bool operator==(const Diseno&) const = default;
};

// The colour a colour text describes. A text that is not "0x" followed by hexadecimal digits
// cannot be drawn; it gives `fallback` and one diagnostic line.
QColor colorFromText(const QString& text, const QColor& fallback);

// Which picture an image reference stands for: one of the application's own assets, or an image
// on the network.
struct ImageSource {
    QString asset; // resource path, when the reference names the application's own image
    QUrl url;      // otherwise

    bool isAsset() const { return !asset.isEmpty(); }
    bool operator==(const ImageSource&) const = default;
};

enum class ImageKind { Logo, Login };

ImageSource imageSource(const QString& reference, ImageKind kind);

// Logos are drawn this wide; their height follows the picture's proportions.
inline constexpr int logoWidth = 120;
