#pragma once

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class QVariantAnimation;

// One shown busy overlay: the window dimmed, a white disc with a spinner growing from the centre.
class BusyOverlay : public QWidget {
    Q_OBJECT
public:
    explicit BusyOverlay(QWidget* parent);

    // Tapping the dimmed area (not the disc) asks for this overlay to go.
    QRect discRect() const;

signals:
    void dimmedAreaTapped();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    qreal m_scale = 0.0;
    int m_spin = 0; // which of the spinner's ticks is brightest
    QVariantAnimation* m_grow;
};

// The layer above every page and dialog that holds the shown busy overlays: each show adds one,
// each close removes the most recent one, a close with none shown does nothing.
class BusyOverlayLayer : public QWidget {
    Q_OBJECT
public:
    using Clock = std::function<std::chrono::milliseconds()>;

    // Two taps on the dimmed area closer together than this close one overlay, not two.
    static constexpr std::chrono::milliseconds tapGuard{500};

    explicit BusyOverlayLayer(QWidget* parent);

    void show();  // `mostrar_loading`
    void close(); // close busy overlay
    int count() const { return static_cast<int>(m_shown.size()); }

    void setClock(Clock clock) { m_clock = std::move(clock); }

signals:
    void countChanged(int count);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void tapped();
    void refresh();

    std::vector<QPointer<BusyOverlay>> m_shown;
    QPointer<QWidget> m_focusBefore;
    Clock m_clock;
    std::optional<std::chrono::milliseconds> m_lastTap;
};
