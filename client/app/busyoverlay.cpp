/*
 * Draws and stacks the modal busy indicator. BusyOverlayLayer holds a stack of BusyOverlay
 * widgets; each covers the layer, dims it, swallows input and shows a disc whose spinner grows in
 * from the centre. show pushes an overlay and focuses it; close pops the most recent one and gives
 * focus to the overlay below, or back to the widget focused before the first show. A tap on an
 * overlay's dimmed area reaches the layer's tapped, which closes at most one overlay per tapGuard,
 * timed by a clock that can be replaced.
 */
#include "busyoverlay.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>

#include <cmath>

namespace {

constexpr int discSize = 60;
constexpr int spinnerRadius = 15;
constexpr int spinnerTicks = 8;
const QColor systemBlue(0, 122, 255);

std::chrono::milliseconds steadyNow()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

} // namespace

BusyOverlay::BusyOverlay(QWidget* parent)
    : QWidget(parent)
    , m_grow(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("busyOverlay"));
    setFocusPolicy(Qt::StrongFocus);
    m_grow->setStartValue(0.0);
    m_grow->setEndValue(1.0);
    m_grow->setDuration(200);
    m_grow->setEasingCurve(QEasingCurve::OutCubic);
    // Each animation step sets the scale that paintEvent applies to the disc, going from 0 to 1
    // over 200 ms.
    connect(m_grow, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_scale = v.toReal();
        QWidget::update();
    });
    m_grow->start();

    auto* spin = new QTimer(this);
    connect(spin, &QTimer::timeout, this, [this] {
        m_spin = (m_spin + 1) % spinnerTicks;
        QWidget::update(discRect());
    });
    // 1000 / 8 gives a 125 ms step, so the brightest tick goes once round each second; each step
    // repaints only the disc.
    spin->start(1000 / spinnerTicks);
}

QRect BusyOverlay::discRect() const
{
    QRect disc(0, 0, discSize, discSize);
    disc.moveCenter(rect().center());
    return disc;
}

void BusyOverlay::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The dim is drawn before the painter is scaled, so it always covers the whole widget while
    // the disc grows.
    p.fillRect(rect(), QColor(0, 0, 0, qRound(255 * 0.46)));

    const QPointF centre = QRectF(discRect()).center();
    p.translate(centre);
    p.scale(m_scale, m_scale);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(0, 0), discSize / 2.0, discSize / 2.0);

    // Ticks in the platform's spinning style: the brightest one runs round, the rest fade.
    QColor tick = systemBlue;
    for (int i = 0; i < spinnerTicks; ++i) {
        // Age counts how many steps ago tick i was the brightest. With m_spin 3, tick 3 has age 0
        // and alpha 1.0, tick 2 has age 1 and alpha about 0.89, and tick 4 has age 7 and alpha
        // 0.2.
        const int age = (m_spin - i + spinnerTicks) % spinnerTicks;
        tick.setAlphaF(1.0 - 0.8 * age / (spinnerTicks - 1));
        p.save();
        p.rotate(360.0 * i / spinnerTicks);
        p.setBrush(tick);
        p.drawRoundedRect(QRectF(-1.75, -spinnerRadius, 3.5, spinnerRadius * 0.5), 1.75, 1.75);
        p.restore();
    }
}

void BusyOverlay::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void BusyOverlay::mouseReleaseEvent(QMouseEvent* event)
{
    // Presses are accepted as well, so nothing below gets a click. Only a release inside the
    // widget and outside the 60-pixel disc counts as a tap on the dimmed area.
    event->accept();
    if (rect().contains(event->position().toPoint()) &&
        !discRect().contains(event->position().toPoint()))
        emit dimmedAreaTapped();
}

void BusyOverlay::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
}
void BusyOverlay::wheelEvent(QWheelEvent* event)
{
    event->accept();
}
void BusyOverlay::keyPressEvent(QKeyEvent* event)
{
    event->accept();
}
void BusyOverlay::keyReleaseEvent(QKeyEvent* event)
{
    event->accept();
}

BusyOverlayLayer::BusyOverlayLayer(QWidget* parent)
    : QWidget(parent)
    , m_clock(steadyNow)
{
    setObjectName(QStringLiteral("busyOverlayLayer"));
    refresh();
}

void BusyOverlayLayer::show()
{
    // The focus is recorded only when the first overlay appears, so nested shows still give it
    // back to the widget from before any overlay.
    if (m_shown.empty())
        m_focusBefore = QApplication::focusWidget();
    auto* overlay = new BusyOverlay(this);
    overlay->setGeometry(rect());
    connect(overlay, &BusyOverlay::dimmedAreaTapped, this, &BusyOverlayLayer::tapped);
    m_shown.push_back(overlay);
    refresh();
    overlay->show();
    // Keys typed while the overlay is up must not reach the fields below it.
    overlay->setFocus(Qt::OtherFocusReason);
    emit countChanged(count());
}

void BusyOverlayLayer::close()
{
    if (m_shown.empty())
        return;
    // The QPointer may already be null. Deletion is deferred because close can run from inside
    // this overlay's own release handler, through tapped.
    QPointer<BusyOverlay> last = m_shown.back();
    m_shown.pop_back();
    if (last) {
        last->hide();
        last->deleteLater();
    }
    refresh();
    if (m_shown.empty()) {
        if (m_focusBefore)
            m_focusBefore->setFocus(Qt::OtherFocusReason);
    } else if (m_shown.back()) {
        m_shown.back()->setFocus(Qt::OtherFocusReason);
    }
    emit countChanged(count());
}

void BusyOverlayLayer::tapped()
{
    const auto now = m_clock();
    // m_lastTap is empty at first, so the first tap always closes. Taps at 0 ms and 300 ms close
    // one overlay. A third tap at 600 ms closes another, because it is measured against 0 ms: the
    // refused tap does not move m_lastTap.
    if (m_lastTap && now - *m_lastTap < tapGuard)
        return;
    m_lastTap = now;
    close();
}

void BusyOverlayLayer::refresh()
{
    // With nothing shown the layer lets every click through to the pages below it.
    setVisible(!m_shown.empty());
    raise();
}

void BusyOverlayLayer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    for (const auto& overlay : m_shown) {
        if (overlay)
            overlay->setGeometry(rect());
    }
}
