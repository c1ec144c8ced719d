#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class BusyOverlayLayer;

// The one window's contents: a stack of layers (pages, full-screen dialog pages, modal dialogs)
// with the busy overlay layer always above them. Screens replace and stack one another only
// through these operations.
class Navigator : public QWidget {
    Q_OBJECT
public:
    enum class LayerKind { Page, DialogPage, Dialog };

    struct Layer {
        QPointer<QWidget> widget;
        LayerKind kind;
        QString route; // the route that built it; empty for pages opened directly
    };

    // Builds the screen of a route; a new instance every time the route is opened.
    using RouteFactory = std::function<QWidget*()>;

    explicit Navigator(QWidget* parent = nullptr);
    ~Navigator() override;

    void addRoute(const QString& route, RouteFactory factory);
    bool hasRoute(const QString& route) const;

    // Opens the route and removes every layer below it: the new screen is the only one.
    void goToAndClear(const QString& route);
    // Opens the route above the current screen, which stays below.
    void openRoute(const QString& route);
    // Shows a screen object above the current one; the navigator takes ownership.
    void openPage(QWidget* page, LayerKind kind = LayerKind::Page);
    // Shows a modal dialog layer; clicks outside its content are for the dialog to swallow.
    void openDialog(QWidget* dialog);
    // Removes exactly the topmost layer.
    void closeTop();
    // Removes the given layer wherever it stands (a dialog closes only itself).
    void close(QWidget* layer);

    const std::vector<Layer>& layers() const { return m_layers; }
    QWidget* top() const;

    BusyOverlayLayer* busy() const { return m_busy; }

signals:
    void layersChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void push(QWidget* widget, LayerKind kind, const QString& route);
    void restack();
    QWidget* build(const QString& route);

    std::map<QString, RouteFactory> m_routes;
    std::vector<Layer> m_layers;
    BusyOverlayLayer* m_busy;
};
