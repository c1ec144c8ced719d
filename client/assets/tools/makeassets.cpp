// Draws the kiosk's PNG images: login.png, logo.png, foto-perfil.png, btnentrada.png and
// btnsalida.png. The PNGs are committed; this program only runs when the artwork changes:
//
//   cmake --build <dir> --target checador-makeassets
//   QT_QPA_PLATFORM=offscreen <dir>/client/assets/checador-makeassets [output folder]
//
// Without an argument the images are written next to assets.qrc. Text is set in the bundled
// Roboto files (not a system font), so the images come out the same on every machine.

#include <QtGui/QFontDatabase>
#include <QtGui/QFontMetricsF>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QRadialGradient>

#include <QtCore/QDir>
#include <QtCore/QStringList>
#include <QtCore/QtMath>

#include <cstdio>
#include <vector>

namespace {

// The kiosk's default design: dark blue bars, turquoise buttons, white text.
const QColor kDarkBlue(0x03, 0x3F, 0x75);
const QColor kTurquoise(0x18, 0xC2, 0xB2);
const QColor kWhite(0xFF, 0xFF, 0xFF);

struct Fonts {
    QString regular;
    QString medium;
};

QString loadFont(const QString& path)
{
    const int id = QFontDatabase::addApplicationFont(path);
    const QStringList families =
        id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) {
        std::fprintf(stderr, "cannot load font %s\n", qPrintable(path));
        return {};
    }
    return families.first();
}

QFont makeFont(const QString& family, QFont::Weight weight, qreal pixelSize)
{
    QFont font(family);
    font.setWeight(weight);
    font.setPixelSize(qRound(pixelSize));
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

QImage blankImage(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

void setUpPainter(QPainter& painter)
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
}

// One horizontal and one vertical box-blur pass over a premultiplied image; three rounds come
// close to a Gaussian and give soft shadows without pulling in anything beyond QtGui.
void boxBlurPass(QImage& image, int radius, bool horizontal)
{
    const int w = image.width();
    const int h = image.height();
    const int lines = horizontal ? h : w;
    const int length = horizontal ? w : h;
    std::vector<QRgb> line(length);
    for (int l = 0; l < lines; ++l) {
        auto pixel = [&](int i) -> QRgb& {
            const int x = horizontal ? i : l;
            const int y = horizontal ? l : i;
            return reinterpret_cast<QRgb*>(image.scanLine(y))[x];
        };
        for (int i = 0; i < length; ++i)
            line[i] = pixel(i);
        for (int i = 0; i < length; ++i) {
            int a = 0, r = 0, g = 0, b = 0, n = 0;
            for (int k = i - radius; k <= i + radius; ++k) {
                const QRgb c = (k >= 0 && k < length) ? line[k] : 0;
                a += qAlpha(c);
                r += qRed(c);
                g += qGreen(c);
                b += qBlue(c);
                ++n;
            }
            pixel(i) = qRgba(r / n, g / n, b / n, a / n);
        }
    }
}

// Paints the shadow of `shape` (filled with `color`, moved by `offset`, blurred by about
// `radius` pixels) into `painter`'s image.
void drawShadow(QPainter& painter, const QPainterPath& shape, QPointF offset, int radius,
                QColor color)
{
    QImage shadow = blankImage(painter.device()->width(), painter.device()->height());
    {
        QPainter p(&shadow);
        setUpPainter(p);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(shape.translated(offset));
    }
    const int pass = qMax(1, radius / 3);
    for (int round = 0; round < 3; ++round) {
        boxBlurPass(shadow, pass, true);
        boxBlurPass(shadow, pass, false);
    }
    painter.drawImage(0, 0, shadow);
}

QPen roundPen(QColor color, qreal width)
{
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// The check mark inside a circle of radius `r` around `c`, drawn so that its two strokes read as
// the hands of a clock.
QPainterPath checkPath(QPointF c, qreal r)
{
    QPainterPath path;
    path.moveTo(c + QPointF(-0.46 * r, 0.02 * r));
    path.lineTo(c + QPointF(-0.12 * r, 0.36 * r));
    path.lineTo(c + QPointF(0.50 * r, -0.34 * r));
    return path;
}

// The brand mark: a clock ring with hour ticks and a check mark for hands.
void drawMark(QPainter& painter, QPointF c, qreal r, QColor ring, QColor check)
{
    painter.save();
    const qreal ringWidth = r * 0.16;
    painter.setBrush(Qt::NoBrush);
    painter.setPen(roundPen(ring, ringWidth));
    painter.drawEllipse(c, r - ringWidth / 2, r - ringWidth / 2);

    // Ticks at twelve, three, six and nine o'clock.
    painter.setPen(roundPen(ring, r * 0.085));
    const qreal tickOuter = r - ringWidth - r * 0.12;
    const qreal tickInner = tickOuter - r * 0.12;
    for (int i = 0; i < 4; ++i) {
        const qreal angle = i * M_PI / 2;
        const QPointF dir(std::sin(angle), -std::cos(angle));
        painter.drawLine(c + dir * tickInner, c + dir * tickOuter);
    }

    painter.setPen(roundPen(check, r * 0.18));
    painter.drawPath(checkPath(c, r * 0.70));
    painter.restore();
}

bool save(const QImage& image, const QDir& dir, const QString& name)
{
    const QString path = dir.filePath(name);
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s %dx%d\n", qPrintable(path), image.width(), image.height());
    return true;
}

// The company top bar shows this 120 pixels wide on dark blue: a light mark and the wordmark.
QImage drawLogo(const Fonts& fonts)
{
    const int w = 480, h = 140;
    QImage image = blankImage(w, h);
    QPainter painter(&image);
    setUpPainter(painter);

    const qreal r = 56;
    const QPointF c(8 + r, h / 2.0);
    drawMark(painter, c, r, kWhite, kTurquoise);

    // The wordmark fills the rest of the width.
    const qreal left = c.x() + r + 22;
    const qreal available = w - left - 6;
    QFont font = makeFont(fonts.medium, QFont::Medium, 80);
    const QString word = QStringLiteral("Checador");
    for (qreal px = 80; px > 20; px -= 1) {
        font = makeFont(fonts.medium, QFont::Medium, px);
        if (QFontMetricsF(font).horizontalAdvance(word) <= available)
            break;
    }
    QPainterPath text;
    const QFontMetricsF fm(font);
    // Centre the capital height on the mark's centre so the word sits level with the clock.
    text.addText(left, c.y() + fm.capHeight() / 2, font, word);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kWhite);
    painter.drawPath(text);
    return image;
}

// The login screen shows this in a column about 300 pixels wide on a green ground.
QImage drawLogin(const Fonts& fonts)
{
    const int w = 300, h = 300;
    QImage image = blankImage(w, h);
    QPainter painter(&image);
    setUpPainter(painter);

    const QPointF c(w / 2.0, 112);
    const qreal r = 96;

    QPainterPath face;
    face.addEllipse(c, r, r);
    drawShadow(painter, face, QPointF(0, 6), 12, QColor(0, 0, 0, 90));

    // Clock face: white with a faint bottom shade and a dark blue bezel.
    QRadialGradient faceFill(c + QPointF(0, -r * 0.3), r * 1.3);
    faceFill.setColorAt(0, kWhite);
    faceFill.setColorAt(1, QColor(0xE6, 0xEE, 0xF5));
    painter.setPen(Qt::NoPen);
    painter.setBrush(faceFill);
    painter.drawEllipse(c, r, r);
    const qreal bezel = 10;
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(kDarkBlue, bezel));
    painter.drawEllipse(c, r - bezel / 2, r - bezel / 2);

    // Twelve hour ticks, longer at the quarters.
    for (int i = 0; i < 12; ++i) {
        const qreal angle = i * M_PI / 6;
        const QPointF dir(std::sin(angle), -std::cos(angle));
        const bool quarter = i % 3 == 0;
        const qreal outer = r - bezel - 8;
        const qreal inner = outer - (quarter ? 14 : 7);
        painter.setPen(roundPen(quarter ? kDarkBlue : QColor(0x7A, 0x93, 0xAD), quarter ? 5 : 3));
        painter.drawLine(c + dir * inner, c + dir * outer);
    }

    // Hands at ten past ten.
    auto hand = [&](qreal hours, qreal length, qreal width) {
        const qreal angle = hours * M_PI / 6;
        const QPointF dir(std::sin(angle), -std::cos(angle));
        painter.setPen(roundPen(kDarkBlue, width));
        painter.drawLine(c - dir * 10, c + dir * length);
    };
    hand(10 + 10.0 / 60, 44, 8);
    hand(2, 62, 6);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kDarkBlue);
    painter.drawEllipse(c, 8, 8);
    painter.setBrush(kTurquoise);
    painter.drawEllipse(c, 3.5, 3.5);

    // Check badge over the lower right of the face.
    const QPointF bc = c + QPointF(r * 0.70, r * 0.70);
    const qreal br = 34;
    QPainterPath badge;
    badge.addEllipse(bc, br, br);
    drawShadow(painter, badge, QPointF(0, 3), 6, QColor(0, 0, 0, 80));
    painter.setPen(QPen(kWhite, 6));
    painter.setBrush(kTurquoise);
    painter.drawEllipse(bc, br - 3, br - 3);
    painter.setPen(roundPen(kWhite, 8));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(checkPath(bc, br * 0.72));

    // The name under the clock, white on the green ground with a soft shadow for contrast.
    const QFont font = makeFont(fonts.medium, QFont::Medium, 46);
    const QFontMetricsF fm(font);
    const QString word = QStringLiteral("Checador");
    QPainterPath text;
    text.addText((w - fm.horizontalAdvance(word)) / 2, 270, font, word);
    drawShadow(painter, text, QPointF(0, 2), 4, QColor(0, 0, 0, 90));
    painter.setPen(Qt::NoPen);
    painter.setBrush(kWhite);
    painter.drawPath(text);
    return image;
}

// Stand-in for a worker's photo: a neutral head-and-shoulders silhouette on a light ground.
QImage drawProfile()
{
    const int s = 256;
    QImage image = blankImage(s, s);
    QPainter painter(&image);
    setUpPainter(painter);

    QLinearGradient ground(0, 0, 0, s);
    ground.setColorAt(0, QColor(0xEE, 0xF1, 0xF5));
    ground.setColorAt(1, QColor(0xDC, 0xE2, 0xE9));
    painter.fillRect(image.rect(), ground);

    const QColor figure(0xA3, 0xAF, 0xBD);
    painter.setPen(Qt::NoPen);
    painter.setBrush(figure);
    // Shoulders: a wide rounded dome rising from the bottom edge.
    QPainterPath body;
    body.moveTo(28, s);
    body.cubicTo(28, 186, 74, 160, 128, 160);
    body.cubicTo(182, 160, 228, 186, 228, s);
    body.closeSubpath();
    painter.drawPath(body);
    // Head, clear of the shoulders by a narrow gap.
    painter.drawEllipse(QPointF(128, 98), 50, 50);
    return image;
}

// Arrow into a door frame (clock in) or out of one (clock out), in a box of `size` at `topLeft`.
void drawDoorArrow(QPainter& painter, QPointF topLeft, qreal size, bool in, QColor color)
{
    const qreal stroke = size * 0.11;
    const qreal x0 = topLeft.x(), y0 = topLeft.y();
    const qreal x1 = x0 + size, y1 = y0 + size;
    const qreal corner = size * 0.14;
    const qreal frameDepth = size * 0.44;
    const qreal inset = stroke / 2;

    QPainterPath frame;
    if (in) {
        // Frame open to the left, on the right side of the box.
        const qreal fx = x1 - inset;
        frame.moveTo(fx - frameDepth, y0 + inset);
        frame.lineTo(fx - corner, y0 + inset);
        frame.quadTo(fx, y0 + inset, fx, y0 + inset + corner);
        frame.lineTo(fx, y1 - inset - corner);
        frame.quadTo(fx, y1 - inset, fx - corner, y1 - inset);
        frame.lineTo(fx - frameDepth, y1 - inset);
    } else {
        // Frame open to the right, on the left side of the box.
        const qreal fx = x0 + inset;
        frame.moveTo(fx + frameDepth, y0 + inset);
        frame.lineTo(fx + corner, y0 + inset);
        frame.quadTo(fx, y0 + inset, fx, y0 + inset + corner);
        frame.lineTo(fx, y1 - inset - corner);
        frame.quadTo(fx, y1 - inset, fx + corner, y1 - inset);
        frame.lineTo(fx + frameDepth, y1 - inset);
    }

    // Both arrows point right: into the frame for "in", out of it for "out".
    const qreal cy = (y0 + y1) / 2;
    const qreal head = size * 0.22;
    const qreal tailX = in ? x0 + inset : x0 + size * 0.32;
    const qreal tipX = in ? x1 - size * 0.36 : x1 - inset;
    QPainterPath arrow;
    arrow.moveTo(tailX, cy);
    arrow.lineTo(tipX, cy);
    arrow.moveTo(tipX - head, cy - head);
    arrow.lineTo(tipX, cy);
    arrow.lineTo(tipX - head, cy + head);

    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(roundPen(color, stroke));
    painter.drawPath(frame);
    painter.drawPath(arrow);
    painter.restore();
}

// A large rounded button with an icon and a word, for the registration screen.
QImage drawButton(const Fonts& fonts, const QString& word, QColor top, QColor bottom, bool in)
{
    const int w = 400, h = 140;
    QImage image = blankImage(w, h);
    QPainter painter(&image);
    setUpPainter(painter);

    const QRectF body(8, 6, w - 16, h - 18);
    const qreal radius = 24;
    QPainterPath shape;
    shape.addRoundedRect(body, radius, radius);
    drawShadow(painter, shape, QPointF(0, 4), 8, QColor(0, 0, 0, 85));

    QLinearGradient fill(body.topLeft(), body.bottomLeft());
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawPath(shape);

    // A faint light edge along the top gives the face a little depth.
    painter.save();
    painter.setClipPath(shape);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(255, 255, 255, 70), 2));
    painter.drawRoundedRect(body.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    painter.restore();

    // Icon and word as one group, centred on the face.
    const QFont font = makeFont(fonts.medium, QFont::Medium, 54);
    const QFontMetricsF fm(font);
    const qreal iconSize = 58;
    const qreal gap = 24;
    const qreal textWidth = fm.horizontalAdvance(word);
    const qreal groupLeft = body.center().x() - (iconSize + gap + textWidth) / 2;
    drawDoorArrow(painter, QPointF(groupLeft, body.center().y() - iconSize / 2), iconSize, in,
                  kWhite);

    QPainterPath text;
    text.addText(groupLeft + iconSize + gap, body.center().y() + fm.capHeight() / 2, font, word);
    drawShadow(painter, text, QPointF(0, 1.5), 3, QColor(0, 0, 0, 60));
    painter.setPen(Qt::NoPen);
    painter.setBrush(kWhite);
    painter.drawPath(text);
    return image;
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QDir out(args.size() > 1 ? args.at(1) : QStringLiteral(CHECADOR_ASSETS_DIR));
    const QDir fontDir(QStringLiteral(CHECADOR_ASSETS_DIR "/fonts"));

    Fonts fonts;
    fonts.regular = loadFont(fontDir.filePath(QStringLiteral("Roboto-Regular.ttf")));
    fonts.medium = loadFont(fontDir.filePath(QStringLiteral("Roboto-Medium.ttf")));
    if (fonts.regular.isEmpty() || fonts.medium.isEmpty())
        return 1;
    if (!out.exists() && !QDir().mkpath(out.path())) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(out.path()));
        return 1;
    }

    bool ok = true;
    ok &= save(drawLogin(fonts), out, QStringLiteral("login.png"));
    ok &= save(drawLogo(fonts), out, QStringLiteral("logo.png"));
    ok &= save(drawProfile(), out, QStringLiteral("foto-perfil.png"));
    ok &= save(drawButton(fonts, QStringLiteral("Entrada"), QColor(0x35, 0xB8, 0x65),
                          QColor(0x1E, 0x96, 0x4A), true),
               out, QStringLiteral("btnentrada.png"));
    ok &= save(drawButton(fonts, QStringLiteral("Salida"), QColor(0xF0, 0x6A, 0x3C),
                          QColor(0xD6, 0x45, 0x2A), false),
               out, QStringLiteral("btnsalida.png"));
    return ok ? 0 : 1;
}
