/*
 * Hosts the navigator as the window's only child with no margins, and present applies the window
 * options before showing it.
 */
#include "mainwindow.h"

#include "navigator.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent)
    , m_navigator(new Navigator(this))
{
    setObjectName(QStringLiteral("mainWindow"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_navigator);
}

void MainWindow::present()
{
    // Clearing these state flags first lets resize and move take effect on a normal window.
    setWindowState(windowState() &
                   ~(Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized));
    resize(fixedSize);

    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // With no screen at all, the window keeps its current position.
    if (screen) {
        QRect placed(QPoint(), size());
        placed.moveCenter(screen->availableGeometry().center());
        move(placed.topLeft());
    }

    setMinimumSize(fixedSize);
    setMaximumSize(fixedSize);
    // Every screen paints its own background; the window itself is fully transparent.
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);

    show();
    raise();
    activateWindow();
    setFocus(Qt::ActiveWindowFocusReason);
}
