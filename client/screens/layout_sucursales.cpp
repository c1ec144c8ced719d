/*
 * Builds the branch-choice screen: a top bar with a close control, a title band and a scrolling
 * column with one button per branch item. The constructor lays out the widgets at once, so the bar
 * first shows its default palette. Once esperar_diseno hands over the stored palette, the callback
 * copies the bar colours, prepares the shown list from the input a single time and calls redraw.
 * redraw rebuilds every button from m_shown. A click goes to choose, which splits the item, writes
 * three settings in order and, when the mode has a registration route, moves there and clears the
 * navigation.
 */
#include "layout_sucursales.h"

#include "app/appcontext.h"
#include "app/navigator.h"
#include "app/routes.h"
#include "assets/assets.h"
#include "parts.h"
#include "service/replies.h"
#include "settings/settingsstore.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

Layout_Sucursales::Layout_Sucursales(AppContext& context, QStringList items, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_input(std::move(items))
    , m_topBar(new TopBar(context.images, IconShape::Close))
{
    // Without autoFillBackground the palette's Window colour is not painted behind the children,
    // so the white setting below would have no visible effect.
    setObjectName(QStringLiteral("layout_sucursales"));
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    // Closing takes this screen away and stores nothing.
    connect(m_topBar, &TopBar::controlClicked, this, [this] { m_context.navigator.close(this); });

    auto* listPage = new QWidget;
    listPage->setObjectName(QStringLiteral("sucursales"));
    m_list = new QVBoxLayout(listPage);
    m_list->setContentsMargins(8, 8, 8, 8);
    m_list->setSpacing(4);
    // This trailing stretch is the one item that always stays in m_list: redraw removes everything
    // before it and inserts rows ahead of it, so rows sit at the top and spare height collects
    // below.
    m_list->addStretch(1);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("sucursalesScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // A resizable widget follows the scroll area's width, so with the horizontal bar off the rows
    // fill the width and only vertical scrolling remains.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(listPage);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_topBar);
    layout->addWidget(new TitleBand(QStringLiteral("Selecciona una Sucursal")));
    // Stretch factor 1 gives the scroll area all the height the bar and band leave over.
    layout->addWidget(scroll, 1);

    // m_prepared lets a later palette delivery only redraw, without prepending "Ninguna" a second
    // time.
    esperar_diseno(this, m_context.settings, [this](const Diseno& diseno) {
        m_diseno = diseno;
        // Fields follow BarPalette's order: icon colour, bar background, logo reference.
        m_bar = {diseno.ciconos, diseno.cfondo, diseno.imglogo};
        if (!m_prepared) {
            // The list text ends with "---", so its last piece is empty: that piece is not a
            // branch. "Ninguna" comes first.
            m_prepared = true;
            m_shown = m_input;
            if (!m_shown.isEmpty() && m_shown.last().isEmpty())
                m_shown.removeLast();
            // Example: input {"Centro**2**15", ""} becomes {"Ninguna**1**", "Centro**2**15"}, so
            // position 0 is always the "Ninguna" choice.
            m_shown.prepend(ninguna);
        }
        redraw();
    });
}

// Pieces that are absent come back empty, and a position outside m_shown gives three empty texts.
// Example: "Centro**2**15" gives {"Centro", "2", "15"}; "Ninguna**1**" gives {"Ninguna", "1", ""}.
std::array<QString, 3> Layout_Sucursales::separar(int position) const
{
    const QStringList pieces = m_shown.value(position).split(QStringLiteral("**"));
    return {pieces.value(0), pieces.value(1), pieces.value(2)};
}

QFuture<void> Layout_Sucursales::guardar_prefs_sucursales_configuracion(const QString& mode,
                                                                        const QString& id,
                                                                        const QString& name)
{
    // The keys are written in this order, and the returned future lets choose wait until all three
    // are stored before it navigates.
    return m_context.settings.writeInOrder({{QStringLiteral("tipo_checador"), mode},
                                            {QStringLiteral("sucursal"), id},
                                            {QStringLiteral("nsucursal"), name}});
}

void Layout_Sucursales::choose(int position)
{
    // separar yields name, mode and id, while the save call takes mode, id and name; the arguments
    // are reordered on purpose.
    const auto [name, mode, id] = separar(position);
    // With this as the context the continuation runs in the screen's thread and is cancelled if
    // the screen is destroyed before the write finishes.
    guardar_prefs_sucursales_configuracion(mode, id, name).then(this, [this, mode] {
        // A mode with no registration screen is stored, and the screen stays.
        if (const auto route = ruta_registro(mode))
            m_context.navigator.goToAndClear(*route);
    });
}

void Layout_Sucursales::redraw()
{
    // Every redraw applies the bar palette last copied from the design.
    m_topBar->showPalette(m_bar);

    // Rows are rebuilt from the prepared items; drawing never changes them.
    while (m_list->count() > 1) {
        // takeAt(0) always removes the front row; the widget and its layout item are deleted
        // separately because deleting the item leaves its widget alive.
        QLayoutItem* item = m_list->takeAt(0);
        delete item->widget();
        delete item;
    }
    for (int position = 0; position < m_shown.size(); ++position) {
        const QString& item = m_shown.at(position);
        // An item is usable when it splits into at least three "**" pieces.
        const bool usable = parseBranchItem(item).has_value();
        // An unusable item shows its raw text because it has no name piece to show.
        auto* row = new QPushButton(usable ? separar(position)[0] : item);
        row->setObjectName(QStringLiteral("sucursal"));
        row->setProperty("position", position);
        row->setFont(appFont(QStringLiteral("rregular"), 14));
        row->setMinimumHeight(56);
        row->setEnabled(usable); // an item the kiosk cannot read is listed, greyed, not chosen
        row->setCursor(usable ? Qt::PointingHandCursor : Qt::ArrowCursor);
        row->setStyleSheet(QStringLiteral(
            "QPushButton { text-align: left; padding: 0 16px; background: white; color: #212121;"
            " border: 1px solid #E0E0E0; border-bottom: 2px solid #D0D0D0; border-radius: 4px; }"
            "QPushButton:hover { background: #F5F5F5; }"
            "QPushButton:pressed { background: #EEEEEE; }"
            "QPushButton:disabled { color: #9E9E9E; background: #FAFAFA; }"));
        // The position is captured by value and indexes m_shown as it was when the rows were
        // built.
        connect(row, &QPushButton::clicked, this, [this, position] { choose(position); });
        // Inserting at the position keeps rows in list order, ahead of the stretch.
        m_list->insertWidget(position, row);
    }
}
