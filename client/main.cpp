/*
 * Loads the assets, builds the kiosk from the environment, starts it and runs the event loop.
 */
#include "app/kiosk.h"
#include "assets/assets.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString());
    initAssets();

    Kiosk kiosk(Kiosk::fromEnvironment());
    kiosk.start();
    return QApplication::exec();
}
