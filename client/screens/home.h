#pragma once

#include "settings/diseno.h"

#include <QFuture>
#include <QWidget>

#include <functional>
#include <optional>

struct AppContext;
class PaletteImage;
class QLineEdit;
class QPushButton;
class QStackedWidget;

// The login screen: the first screen of every run. A signed-in workstation goes on at once to
// its registration screen; otherwise the company administrator signs it in here.
class Home : public QWidget {
    Q_OBJECT
public:
    // Shown when the service says yes but its answer lacks fields the kiosk needs.
    static inline const QString unreadableReply =
        QStringLiteral("No se pudo leer la respuesta del servicio. Intente de nuevo.");

    explicit Home(AppContext& context, QWidget* parent = nullptr);

    bool cargando() const { return m_cargando; }
    const Diseno& diseno() const { return m_diseno; }

    // The auto-forward, run once when the screen is first shown.
    void ver_preferencias();
    // Sends the login request; `done` gets the reply text, "Connection Timeout" or
    // "Http Connection Error".
    void ingresar(const QString& password, const QString& idEmpresa,
                  std::function<void(const QString&)> done);
    QFuture<void> guardar_preferencias(const QString& password, const QString& idEmpresa,
                                       const QStringList& campos);
    QFuture<void> guardar_prefs_sucursales_configuracion(const QString& mode,
                                                         const QString& sucursal);
    void abrir_sucursales(const QStringList& items);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void pressIngresar();
    void answer(const QString& password, const QString& idEmpresa, const QString& mensaje);
    void redraw();
    QWidget* buildForm();

    AppContext& m_context;
    Diseno m_diseno;
    bool m_cargando = false;
    bool m_shown = false;
    std::optional<QString> m_usuario;
    std::optional<QString> m_tipoChecador;

    QStackedWidget* m_pages = nullptr;
    QWidget* m_form = nullptr;
    PaletteImage* m_loginImage = nullptr;
    QLineEdit* m_idEmpresa = nullptr;
    QLineEdit* m_contrasenaAdmin = nullptr;
    QPushButton* m_ingresar = nullptr;
};
