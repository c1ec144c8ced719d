#pragma once

#include <QFont>
#include <QString>

// The kiosk's own images and fonts are compiled into checador_ui as the resource file assets.qrc,
// under ":/assets/...": login.png, logo.png, foto-perfil.png, btnentrada.png, btnsalida.png and
// fonts/Roboto-Regular.ttf, fonts/Roboto-Medium.ttf.

// Makes the compiled-in resources reachable (checador_ui is a static library, so its resources
// must be pulled in by hand) and registers the two bundled Roboto faces with the font database.
// Call once after the QApplication exists and before the first screen is built; further calls
// do nothing.
void initAssets();

// The screens name two font families: "rregular" (nearly all text) and "rmedium" (the history's
// record cards). Both are faces of the bundled Roboto, whose family name inside the files is
// "Roboto": "rregular" gives Roboto Regular (QFont::Normal), "rmedium" gives Roboto Medium
// (QFont::Medium). Any other name is treated as "rregular", so a mistyped family still draws in
// the kiosk's font rather than whatever the system picks.
QFont appFont(const QString& family, qreal pointSize);
