#pragma once

#include "parts.h"
#include "settings/diseno.h"

#include <QFuture>
#include <QStringList>
#include <QWidget>

#include <array>

struct AppContext;
class QVBoxLayout;

// The branch choice, opened by the login above itself when the company has a branch list. The
// choice fixes this workstation's branch and registration mode.
class Layout_Sucursales : public QWidget {
    Q_OBJECT
public:
    static inline const QString ninguna = QStringLiteral("Ninguna**1**");

    Layout_Sucursales(AppContext& context, QStringList items, QWidget* parent = nullptr);

    // Name, mode and identifier of the shown item at that position.
    std::array<QString, 3> separar(int position) const;
    QFuture<void> guardar_prefs_sucursales_configuracion(const QString& mode, const QString& id,
                                                         const QString& name);

    const QStringList& shownItems() const { return m_shown; }
    TopBar* topBar() const { return m_topBar; }

private slots:
    void redraw();

private:
    void choose(int position);

    AppContext& m_context;
    QStringList m_input;
    QStringList m_shown;
    bool m_prepared = false;

    BarPalette m_bar;
    Diseno m_diseno;

    TopBar* m_topBar;
    QVBoxLayout* m_list;
};
