#pragma once

// Pieces that several screens draw the same way: icons, the company top bar, the title band and
// images chosen by the palette's image rule.

#include "settings/diseno.h"

#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>

class ImageCache;
class QToolButton;
class SettingsStore;

// What a screen that copies the palette keeps of it for its top bar. These defaults are what the
// bar shows until the palette has been read.
struct BarPalette {
    QString iconos = QStringLiteral("0xffffffff");
    QString fondo = QStringLiteral("0xff033f75");
    QString logo = QStringLiteral("assets/logo.png");
};

// `esperar_diseno`: makes a palette for the screen and, once it has been read, hands it over in
// one step (the screen copies what it needs and redraws). Nothing is handed to a closed screen.
void esperar_diseno(QObject* screen, const SettingsStore& settings,
                    std::function<void(const Diseno&)> apply);

enum class IconShape { Shield, Padlock, Menu, Back, Close };

// A simple line icon in the given colour, drawn rather than loaded so it takes any colour.
QIcon drawnIcon(IconShape shape, const QColor& colour, int size = 24);

// An image by the image rule: the application's asset, or the picture at a web address through
// the shared cache. Drawn at a fixed width with the height following its proportions, or at its
// own size when no width is set (never wider than `maxWidth`).
class PaletteImage : public QWidget {
    Q_OBJECT
public:
    PaletteImage(ImageCache& images, ImageKind kind, QWidget* parent = nullptr);

    void setReference(const QString& reference);
    void setFixedImageWidth(int width);
    void setMaxImageWidth(int width);

    QString reference() const { return m_reference; }
    QImage image() const { return m_image; }
    QSize sizeHint() const override;

signals:
    void imageChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setImage(const QImage& image);
    QSize drawnSize() const;

    ImageCache& m_images;
    ImageKind m_kind;
    QString m_reference;
    bool m_hasReference = false;
    QImage m_image;
    int m_fixedWidth = 0;
    int m_maxWidth = 0;
};

// The company top bar: the logo as title on the bar colour, a control at the leading edge in the
// icon colour.
class TopBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int barHeight = 56;

    TopBar(ImageCache& images, IconShape control, QWidget* parent = nullptr);

    void showPalette(const BarPalette& palette);

    QToolButton* control() const { return m_control; }
    PaletteImage* logo() const { return m_logo; }
    QColor barColour() const { return m_bar; }

signals:
    void controlClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    IconShape m_shape;
    QToolButton* m_control;
    PaletteImage* m_logo;
    QColor m_bar;
};

// A circular busy indicator: an arc that runs round, in the toolkit's accent colour.
class CircularProgress : public QWidget {
    Q_OBJECT
public:
    explicit CircularProgress(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {40, 40}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_angle = 0;
};

// The full-width light-grey band with a centred dark-blue caption that opens most screen bodies.
class TitleBand : public QLabel {
    Q_OBJECT
public:
    explicit TitleBand(const QString& caption, QWidget* parent = nullptr);
};
