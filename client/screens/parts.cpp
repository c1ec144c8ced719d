/*
 * Draws the pieces several screens share: palette delivery, line icons, images chosen by
 * reference, the company top bar, a spinner and the title band. A TopBar owns a QToolButton and a
 * PaletteImage. showPalette sets the bar colour, redraws the control's icon in the icon colour and
 * passes the logo reference to the PaletteImage. The PaletteImage loads an asset at once, or asks
 * the ImageCache and redraws when the picture arrives. Each image change makes the bar re-run its
 * layout, so the logo stays centred at its new height.
 */
#include "parts.h"

#include "assets/assets.h"
#include "settings/imagecache.h"
#include "settings/settingsstore.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolButton>

void esperar_diseno(QObject* screen, const SettingsStore& settings,
                    std::function<void(const Diseno&)> apply)
{
    // The palette is read once the screen is up, so its first drawing shows the defaults.
    QTimer::singleShot(0, screen, [&settings, apply = std::move(apply)] {
        Diseno diseno;
        // A fresh Diseno is filled from the settings on each delivery.
        diseno.ver_diseno(settings);
        apply(diseno);
    });
}

QIcon drawnIcon(IconShape shape, const QColor& colour, int size)
{
    QPixmap pixmap(size * 2, size * 2); // drawn at twice the size for crisp edges
    // A ratio of 2 makes the doubled pixmap count as size by size logical pixels.
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Example: size 24 gives scale 1 and size 48 gives scale 2, so the 2-unit pen also scales.
    const qreal s = size / 24.0; // shapes are laid out on a 24-unit grid
    p.scale(s, s);
    QPen pen(colour, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);

    switch (shape) {
    case IconShape::Shield: {
        QPainterPath path;
        path.moveTo(12, 2.5);
        path.lineTo(20, 5.5);
        path.lineTo(20, 11);
        path.cubicTo(20, 16, 16.5, 19.5, 12, 21.5);
        path.cubicTo(7.5, 19.5, 4, 16, 4, 11);
        path.lineTo(4, 5.5);
        path.closeSubpath();
        p.drawPath(path);
        p.drawPolyline(QPolygonF({{8.5, 12}, {11, 14.5}, {15.5, 9.5}}));
        break;
    }
    case IconShape::Padlock:
        p.drawRoundedRect(QRectF(5, 10.5, 14, 10.5), 2, 2);
        // Arc angles are in sixteenths of a degree; 0 to 180 degrees draws the upper half of an
        // ellipse centred at y 8, which the two straight lines extend down to the body.
        p.drawArc(QRectF(8, 3, 8, 10), 0, 180 * 16);
        p.drawLine(QPointF(8, 8), QPointF(8, 10.5));
        p.drawLine(QPointF(16, 8), QPointF(16, 10.5));
        // The brush is set only after the outlines, so only the keyhole dot is filled.
        p.setBrush(colour);
        p.drawEllipse(QPointF(12, 15.5), 1.2, 1.2);
        break;
    case IconShape::Menu:
        for (qreal y : {6.0, 12.0, 18.0})
            p.drawLine(QPointF(3.5, y), QPointF(20.5, y));
        break;
    case IconShape::Back:
        p.drawLine(QPointF(20, 12), QPointF(4.5, 12));
        p.drawPolyline(QPolygonF({{11, 5.5}, {4.5, 12}, {11, 18.5}}));
        break;
    case IconShape::Close:
        p.drawLine(QPointF(5.5, 5.5), QPointF(18.5, 18.5));
        p.drawLine(QPointF(18.5, 5.5), QPointF(5.5, 18.5));
        break;
    }
    // Painting must end before the pixmap is handed to QIcon.
    p.end();
    return QIcon(pixmap);
}

PaletteImage::PaletteImage(ImageCache& images, ImageKind kind, QWidget* parent)
    : QWidget(parent)
    , m_images(images)
    , m_kind(kind)
{
    // A translucent background lets the bar colour show around the image.
    setAttribute(Qt::WA_TranslucentBackground);
}

void PaletteImage::setReference(const QString& reference)
{
    // m_hasReference makes the first call always load, even when its reference equals the initial
    // m_reference.
    if (m_hasReference && reference == m_reference)
        return;
    m_hasReference = true;
    m_reference = reference;
    const ImageSource source = imageSource(reference, m_kind);
    if (source.isAsset()) {
        setImage(QImage(source.asset));
        return;
    }
    // Until the picture arrives (or when it cannot be loaded) its place stays empty.
    setImage({});
    // The callback compares the reference it started for with the current one, so a late picture
    // for an older reference is dropped.
    m_images.fetch(source.url, this, [this, reference](const QImage& image) {
        if (reference == m_reference)
            setImage(image);
    });
}

void PaletteImage::setFixedImageWidth(int width)
{
    m_fixedWidth = width;
    // updateGeometry makes the enclosing layout ask sizeHint again.
    updateGeometry();
}

void PaletteImage::setMaxImageWidth(int width)
{
    m_maxWidth = width;
    updateGeometry();
}

void PaletteImage::setImage(const QImage& image)
{
    m_image = image;
    updateGeometry();
    update();
    emit imageChanged();
}

QSize PaletteImage::drawnSize() const
{
    // With no image, a fixed width still reserves that width at zero height.
    if (m_image.isNull())
        return m_fixedWidth > 0 ? QSize(m_fixedWidth, 0) : QSize(0, 0);
    QSizeF size = m_image.deviceIndependentSize();
    qreal width = m_fixedWidth > 0 ? m_fixedWidth : size.width();
    if (m_maxWidth > 0)
        width = std::min<qreal>(width, m_maxWidth);
    // Example: a 400 by 100 image with fixed width 200 gives 200 by 50; with max width 150 it
    // gives 150 by 38, since 37.5 rounds up.
    return QSize(qRound(width), qRound(size.height() * width / size.width()));
}

QSize PaletteImage::sizeHint() const
{
    return drawnSize();
}

void PaletteImage::paintEvent(QPaintEvent*)
{
    if (m_image.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QRect target(QPoint(), drawnSize());
    // The drawn size is centred in the widget, whatever geometry the widget was given.
    target.moveCenter(rect().center());
    p.drawImage(target, m_image);
}

TopBar::TopBar(ImageCache& images, IconShape control, QWidget* parent)
    : QWidget(parent)
    , m_shape(control)
    , m_control(new QToolButton(this))
    , m_logo(new PaletteImage(images, ImageKind::Logo, this))
{
    setObjectName(QStringLiteral("topBar"));
    setFixedHeight(barHeight);
    m_control->setObjectName(QStringLiteral("topBarControl"));
    m_control->setAutoRaise(true);
    m_control->setIconSize(QSize(24, 24));
    m_control->setFixedSize(48, 48);
    m_control->setCursor(Qt::PointingHandCursor);
    m_control->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 24px; background: transparent; }"
                       "QToolButton:hover { background: rgba(255,255,255,30); }"
                       "QToolButton:pressed { background: rgba(255,255,255,60); }"));
    // The bar re-emits the button's click as its own signal, so screens connect to TopBar and not
    // to its button.
    connect(m_control, &QToolButton::clicked, this, &TopBar::controlClicked);
    m_logo->setObjectName(QStringLiteral("topBarLogo"));
    m_logo->setFixedImageWidth(logoWidth);
    // resizeEvent is called directly to re-place the logo; its event argument is never read.
    connect(m_logo, &PaletteImage::imageChanged, this, [this] { resizeEvent(nullptr); });
    // Starting from BarPalette's defaults gives the bar a colour, an icon and a logo before any
    // palette is read.
    showPalette(BarPalette{});
}

void TopBar::showPalette(const BarPalette& palette)
{
    m_bar = colorFromText(palette.fondo, defaultColour::fondo);
    m_control->setIcon(drawnIcon(m_shape, colorFromText(palette.iconos, defaultColour::blanco)));
    m_logo->setReference(palette.logo);
    resizeEvent(nullptr);
    update();
}

void TopBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), m_bar);
}

void TopBar::resizeEvent(QResizeEvent*)
{
    // The 48-pixel control is centred on the 56-pixel bar, 4 pixels from the top and 4 from the
    // left.
    m_control->move(4, (barHeight - m_control->height()) / 2);
    // The logo is the bar's title, centred; a tall logo is kept within the bar.
    const QSize logo = m_logo->sizeHint().boundedTo(QSize(logoWidth, barHeight - 8));
    // The logo box always spans logoWidth and sits horizontally centred on the bar; its height
    // comes from the bounded hint, at most barHeight minus 8, which is 48.
    m_logo->setGeometry(QRect(QPoint((width() - logoWidth) / 2, (barHeight - logo.height()) / 2),
                              QSize(logoWidth, logo.height())));
}

CircularProgress::CircularProgress(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("circularProgress"));
    auto* turn = new QTimer(this);
    connect(turn, &QTimer::timeout, this, [this] {
        // 12 degrees every 16 ms makes a full turn in 30 ticks, about 480 ms.
        m_angle = (m_angle + 12) % 360;
        update();
    });
    turn->start(16);
}

void CircularProgress::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 8-pixel inset keeps the 4-pixel round-capped pen inside the widget.
    const int side = std::min(width(), height()) - 8;
    QRectF ring(0, 0, side, side);
    ring.moveCenter(QRectF(rect()).center());
    p.setPen(QPen(QColor(0x21, 0x96, 0xf3), 4, Qt::SolidLine, Qt::RoundCap));
    // Qt measures angles counterclockwise, so the negated angle turns the arc clockwise; the
    // 270-degree sweep leaves a quarter-circle gap.
    p.drawArc(ring, -m_angle * 16, 270 * 16);
}

TitleBand::TitleBand(const QString& caption, QWidget* parent)
    : QLabel(caption, parent)
{
    setObjectName(QStringLiteral("titleBand"));
    setAlignment(Qt::AlignCenter);
    setWordWrap(true);
    setFont(appFont(QStringLiteral("rregular"), 18));
    setMargin(10);
    setAutoFillBackground(true);
    // The object-name selector limits the style to this label.
    setStyleSheet(QStringLiteral("#titleBand { background: #E6E6E6; color: #02335E; }"));
}
