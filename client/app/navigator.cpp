#include "navigator.h"

#include "busyoverlay.h"
#include "common/diagnostic.h"

#include <QResizeEvent>

Navigator::Navigator(QWidget* parent)
    : QWidget(parent)
    , m_busy(new BusyOverlayLayer(this))
{
    m_busy->setGeometry(rect());
}

Navigator::~Navigator()
{
    // The layers (and closed ones not yet deleted) die with this widget, after the stack is
    // gone: they must not report back.
    for (QObject* child : children())
        disconnect(child, nullptr, this, nullptr);
}

void Navigator::addRoute(const QString& route, RouteFactory factory)
{
    m_routes[route] = std::move(factory);
}

bool Navigator::hasRoute(const QString& route) const
{
    return m_routes.contains(route);
}

QWidget* Navigator::build(const QString& route)
{
    const auto it = m_routes.find(route);
    if (it == m_routes.end()) {
        logDiagnostic(QStringLiteral("navigation: no route \"%1\"").arg(route));
        return nullptr;
    }
    return it->second();
}

void Navigator::goToAndClear(const QString& route)
{
    QWidget* page = build(route);
    if (!page)
        return;
    // The old layers go first, so that nothing they started can reach the new screen.
    std::vector<Layer> old;
    old.swap(m_layers);
    for (Layer& layer : old) {
        if (layer.widget) {
            layer.widget->hide();
            layer.widget->deleteLater();
        }
    }
    push(page, LayerKind::Page, route);
}

void Navigator::openRoute(const QString& route)
{
    if (QWidget* page = build(route))
        push(page, LayerKind::Page, route);
}

void Navigator::openPage(QWidget* page, LayerKind kind)
{
    push(page, kind, {});
}

void Navigator::openDialog(QWidget* dialog)
{
    push(dialog, LayerKind::Dialog, {});
}

void Navigator::push(QWidget* widget, LayerKind kind, const QString& route)
{
    widget->setParent(this);
    widget->setGeometry(rect());
    m_layers.push_back({widget, kind, route});
    // A layer that goes away by itself (deleted by its owner) leaves the stack with it.
    connect(widget, &QObject::destroyed, this, [this](QObject* gone) {
        const auto before = m_layers.size();
        std::erase_if(m_layers, [gone](const Layer& l) { return l.widget == gone || !l.widget; });
        if (m_layers.size() != before) {
            restack();
            emit layersChanged();
        }
    });
    restack();
    widget->show();
    emit layersChanged();
}

void Navigator::closeTop()
{
    if (m_layers.empty())
        return;
    close(m_layers.back().widget);
}

void Navigator::close(QWidget* layer)
{
    const auto it = std::find_if(m_layers.begin(), m_layers.end(),
                                 [layer](const Layer& l) { return l.widget == layer; });
    if (it == m_layers.end())
        return;
    QPointer<QWidget> widget = it->widget;
    m_layers.erase(it);
    if (widget) {
        widget->hide();
        widget->deleteLater();
    }
    restack();
    emit layersChanged();
}

QWidget* Navigator::top() const
{
    return m_layers.empty() ? nullptr : m_layers.back().widget.data();
}

void Navigator::restack()
{
    // Pages below the topmost page are covered entirely: hide them so they neither paint nor take
    // focus. Dialogs leave the layers below them visible.
    bool covered = false;
    for (auto it = m_layers.rbegin(); it != m_layers.rend(); ++it) {
        if (!it->widget)
            continue;
        it->widget->setVisible(!covered);
        if (it->kind != LayerKind::Dialog)
            covered = true;
    }
    for (const Layer& layer : m_layers) {
        if (layer.widget)
            layer.widget->raise();
    }
    m_busy->raise();
}

void Navigator::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    for (const Layer& layer : m_layers) {
        if (layer.widget)
            layer.widget->setGeometry(rect());
    }
    m_busy->setGeometry(rect());
}
