/*
 * A white page with the route name centred in the app's regular font.
 */
#include "placeholderpage.h"

#include "assets/assets.h"

#include <QLabel>
#include <QVBoxLayout>

PlaceholderPage::PlaceholderPage(const QString& route, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("placeholder"));
    // A plain QWidget subclass needs this attribute for its style sheet background to be painted.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#placeholder { background: white; }"));
    auto* label = new QLabel(route, this);
    label->setObjectName(QStringLiteral("placeholderRoute"));
    label->setAlignment(Qt::AlignCenter);
    label->setFont(appFont(QStringLiteral("rregular"), 18));
    label->setStyleSheet(QStringLiteral("color: #02335E;"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
}
