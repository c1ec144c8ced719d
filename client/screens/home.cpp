/*
 * Runs the login screen: a stack whose first page is a loading spinner and whose second is a
 * twelve-column form. On its first show the screen reads the saved usuario and tipo_checador, and
 * it forwards to the route ruta_registro gives when the user is non-empty and a route exists.
 * Otherwise the administrator's press sends the login request and turns the outcome into a message
 * text, which answer parses. On acceptance answer writes the settings in order, then opens the
 * branch list or the registration route. redraw applies the Diseno colours to the spinner page,
 * the login image and the button.
 */
#include "home.h"

#include "app/appcontext.h"
#include "app/busyoverlay.h"
#include "app/messagedialog.h"
#include "app/navigator.h"
#include "app/routes.h"
#include "assets/assets.h"
#include "common/diagnostic.h"
#include "layout_sucursales.h"
#include "parts.h"
#include "service/replies.h"
#include "service/serviceclient.h"
#include "settings/imagecache.h"
#include "settings/settingsstore.h"

#include <QAction>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The login image sits on this green, filling the middle four columns.
const QColor loginGround(0x4c, 0xaf, 0x50);

// A page of twelve equal columns: the grid the login form is laid out on.
class TwelveColumns : public QWidget {
public:
    // Zero margins and spacing plus an equal stretch on all twelve columns make each column one
    // twelfth of the page's width.
    explicit TwelveColumns(QWidget* parent = nullptr)
        : QWidget(parent)
        , m_grid(new QGridLayout(this))
    {
        m_grid->setContentsMargins(0, 0, 0, 0);
        m_grid->setHorizontalSpacing(0);
        m_grid->setVerticalSpacing(0);
        for (int column = 0; column < 12; ++column)
            m_grid->setColumnStretch(column, 1);
    }
    // Columns counted from 1, both ends included.
    void place(QWidget* widget, int row, int first, int last, int left = 0, int right = 0,
               int top = 0, int bottom = 0)
    {
        // Each placed widget gets its own cell, so the margins passed in pad only that widget and
        // leave the grid's zero spacing untouched.
        auto* cell = new QWidget(this);
        auto* layout = new QVBoxLayout(cell);
        layout->setContentsMargins(left, top, right, bottom);
        layout->addWidget(widget);
        // Converts the 1-based inclusive range to a grid column and span: place(w, 0, 5, 8) lands
        // in column 4 with a span of 4.
        m_grid->addWidget(cell, row, first - 1, 1, last - first + 1);
    }
    QGridLayout* grid() const { return m_grid; }

private:
    QGridLayout* m_grid;
};

// Builds a form field with a fixed white style, a grey drawn icon at its leading edge and at least
// 56 pixels of height; focus only thickens the border to 2 pixels in the same grey.
QLineEdit* loginField(const QString& name, const QString& hint, IconShape icon)
{
    auto* field = new QLineEdit;
    field->setObjectName(name);
    field->setPlaceholderText(hint);
    field->setFont(appFont(QStringLiteral("rregular"), 16));
    field->addAction(drawnIcon(icon, QColor(0x75, 0x75, 0x75)), QLineEdit::LeadingPosition);
    field->setMinimumHeight(56);
    field->setStyleSheet(
        QStringLiteral("QLineEdit { background: white; color: #212121; border: 1px solid #CCCCCC;"
                       " border-radius: 4px; padding: 0 12px; }"
                       "QLineEdit:focus { border: 2px solid #CCCCCC; }"));
    return field;
}

} // namespace

Home::Home(AppContext& context, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
{
    setObjectName(QStringLiteral("home"));
    setAutoFillBackground(true);
    // The palette is made before the screen's own settings are read, so its first drawing with
    // them already shows the company's design.
    m_diseno.ver_diseno(m_context.settings);

    // Index 0 is the loading page and index 1 the form, the order redraw relies on when it picks a
    // page from m_cargando.
    m_pages = new QStackedWidget(this);
    auto* loading = new QWidget;
    loading->setObjectName(QStringLiteral("cargando"));
    auto* spinner = new CircularProgress(loading);
    auto* loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addWidget(spinner, 0, Qt::AlignCenter);
    m_pages->addWidget(loading);
    m_pages->addWidget(buildForm());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pages);
    // Must come after buildForm, since redraw styles m_loginImage and m_ingresar, which only
    // buildForm creates.
    redraw();
}

QWidget* Home::buildForm()
{
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("homeScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto* page = new TwelveColumns;
    m_form = page;
    page->setObjectName(QStringLiteral("homeForm"));
    page->setAutoFillBackground(true);
    // A click anywhere outside the fields takes the keyboard focus away from them.
    page->setFocusPolicy(Qt::ClickFocus);

    auto* ground = new QWidget;
    ground->setObjectName(QStringLiteral("loginGround"));
    ground->setAutoFillBackground(true);
    QPalette groundPalette = ground->palette();
    groundPalette.setColor(QPalette::Window, loginGround);
    ground->setPalette(groundPalette);
    // The image comes from the shared image cache, so answer's clearing of that cache affects what
    // it can show.
    m_loginImage = new PaletteImage(m_context.images, ImageKind::Login);
    m_loginImage->setObjectName(QStringLiteral("loginImage"));
    // Integer arithmetic: 950 * 4 / 12 = 316 pixels, four twelfths of 950, matching the four
    // columns the ground spans.
    m_loginImage->setMaxImageWidth(950 * 4 / 12);
    auto* groundLayout = new QVBoxLayout(ground);
    groundLayout->setContentsMargins(0, 0, 0, 0);
    groundLayout->addWidget(m_loginImage, 0, Qt::AlignCenter);
    // Row 0, columns 5 to 8: the middle four of the twelve.
    page->place(ground, 0, 5, 8);

    m_idEmpresa = loginField(QStringLiteral("id_empresa"), QStringLiteral("Id de Empresa"),
                             IconShape::Shield);
    // Spans columns 3 to 10 with 35 pixels on each side and 20 above and below.
    page->place(m_idEmpresa, 1, 3, 10, 35, 35, 20, 20);

    m_contrasenaAdmin =
        loginField(QStringLiteral("contrasena_admin"),
                   QStringLiteral("Contraseña de Administrador"), IconShape::Padlock);
    m_contrasenaAdmin->setEchoMode(QLineEdit::Password);
    // Obscured with "•" whatever the platform's default mask character is.
    m_contrasenaAdmin->setStyleSheet(
        m_contrasenaAdmin->styleSheet() +
        QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));
    // No vertical margins here, so this field sits directly under the 20-pixel bottom margin of
    // the company id.
    page->place(m_contrasenaAdmin, 2, 3, 10, 35, 35, 0, 0);

    m_ingresar = new QPushButton(QStringLiteral("Ingresar"));
    m_ingresar->setObjectName(QStringLiteral("ingresar"));
    m_ingresar->setFont(appFont(QStringLiteral("rregular"), 16));
    m_ingresar->setMinimumHeight(48);
    m_ingresar->setCursor(Qt::PointingHandCursor);
    // Lets eventFilter see the button's key presses, so Enter and Return press it as well.
    m_ingresar->installEventFilter(this);
    connect(m_ingresar, &QPushButton::clicked, this, &Home::pressIngresar);
    page->place(m_ingresar, 3, 4, 9, 0, 0, 30, 20);
    // The empty row 4 takes all spare height, keeping the form rows packed at the top of the page.
    page->grid()->setRowStretch(4, 1);

    setTabOrder(m_idEmpresa, m_contrasenaAdmin);
    setTabOrder(m_contrasenaAdmin, m_ingresar);

    scroll->setWidget(page);
    return scroll;
}

// Runs its work once per Home object: m_shown blocks every later show. The loading page is shown
// before the settings are read.
void Home::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    m_cargando = true;
    redraw();
    // After the show itself has finished: the forward replaces this screen.
    QTimer::singleShot(0, this, &Home::ver_preferencias);
}

// Forwards only when usuario is present and non-empty and ruta_registro gives a route for
// tipo_checador; either way the values are logged and the form is shown afterwards.
void Home::ver_preferencias()
{
    m_usuario = m_context.settings.read(QStringLiteral("usuario"));
    m_tipoChecador = m_context.settings.read(QStringLiteral("tipo_checador"));

    const auto route = ruta_registro(m_tipoChecador);
    if (m_usuario && !m_usuario->isEmpty() && route) {
        static const QStringList lines = {QStringLiteral("aqui"), QStringLiteral("aqui 2"),
                                          QStringLiteral("aqui 3"), QStringLiteral("aqui 4")};
        // Picks the line by tipo_checador counted from 1, so a mode of "2" logs "aqui 2".
        logDiagnostic(lines.at(m_tipoChecador->toInt() - 1));
        m_context.navigator.goToAndClear(*route);
    }
    // A key that was never saved logs as "null".
    logDiagnostic(QStringLiteral("usuario: ") + m_usuario.value_or(QStringLiteral("null")));
    logDiagnostic(QStringLiteral("tipo_checador: ") +
                  m_tipoChecador.value_or(QStringLiteral("null")));

    m_cargando = false;
    redraw();
    // The company id takes focus only while this screen is still the navigator's top page.
    if (m_context.navigator.top() == this)
        m_idEmpresa->setFocus(Qt::OtherFocusReason);
}

void Home::redraw()
{
    // Page 0 is the spinner while loading; page 1 is the form.
    m_pages->setCurrentIndex(m_cargando ? 0 : 1);

    QPalette pagePalette = palette();
    pagePalette.setColor(QPalette::Window, m_diseno.fondo());
    setPalette(pagePalette); // the loading view and the form take it from here

    // Loads the login image named by the design's imglogin into the image widget.
    m_loginImage->setReference(m_diseno.imglogin);

    const QColor button = m_diseno.boton();
    const QColor label = m_diseno.txtboton();
    // The placeholders are button colour, label colour, label colour again for the focus border,
    // and a pressed colour from darker(115), which divides brightness by 1.15. HexArgb keeps each
    // colour's alpha.
    m_ingresar->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 4px;"
                       " padding: 0 16px; }"
                       "QPushButton:focus { border: 2px solid %3; }"
                       "QPushButton:pressed { background: %4; }")
            .arg(button.name(QColor::HexArgb), label.name(QColor::HexArgb),
                 label.name(QColor::HexArgb), button.darker(115).name(QColor::HexArgb)));
}

bool Home::eventFilter(QObject* watched, QEvent* event)
{
    // Space presses a focused button already; Enter does so here too, so that an administrator
    // can sign in from the keyboard alone.
    if (watched == m_ingresar && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            m_ingresar->click();
            // Returning true consumes the key press, so the button never handles this Enter
            // itself.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The texts are captured by value, so answer gets what was sent even though the fields are cleared
// right after it runs.
void Home::pressIngresar()
{
    // The texts as they are at the press: no trimming, no check for emptiness.
    const QString password = m_contrasenaAdmin->text();
    const QString idEmpresa = m_idEmpresa->text();
    ingresar(password, idEmpresa, [this, password, idEmpresa](const QString& mensaje) {
        answer(password, idEmpresa, mensaje);
        m_idEmpresa->clear();
        m_contrasenaAdmin->clear();
    });
}

// Shows the busy overlay, sends the request and, for every outcome kind, closes the overlay and
// passes one message text to done.
void Home::ingresar(const QString& password, const QString& idEmpresa,
                    std::function<void(const QString&)> done)
{
    m_context.navigator.busy()->show();
    logDiagnostic(QStringLiteral("id empresa:") + idEmpresa);
    PendingRequest* request = m_context.service.login(password, idEmpresa);
    // With this as the context object, the handler does not run if Home is destroyed before the
    // request finishes.
    connect(request, &PendingRequest::finished, this,
            [this, done = std::move(done)](const RequestOutcome& outcome) {
                m_context.navigator.busy()->close();
                QString mensaje;
                switch (outcome.kind) {
                case RequestOutcome::Kind::Reply:
                    logDiagnostic(QStringLiteral("Response status: %1").arg(outcome.status));
                    logDiagnostic(QStringLiteral("Response body: ") + outcome.text);
                    // Only the body text goes on to done; the status is logged but does not change
                    // the message.
                    mensaje = outcome.text;
                    break;
                case RequestOutcome::Kind::Timeout:
                    mensaje = QStringLiteral("Connection Timeout");
                    logDiagnostic(mensaje);
                    break;
                case RequestOutcome::Kind::ConnectionFailure:
                    mensaje = QStringLiteral("Http Connection Error");
                    logDiagnostic(mensaje);
                    break;
                }
                logDiagnostic(QStringLiteral("mensaje: ") + mensaje);
                done(mensaje);
            });
}

// Acts on the parsed reply: accepted replies save the settings and move on, while malformed and
// refused replies show a message whose callback closes the busy overlay.
void Home::answer(const QString& password, const QString& idEmpresa, const QString& mensaje)
{
    const LoginReply reply = parseLoginReply(mensaje);
    Navigator& navigator = m_context.navigator;
    switch (reply.kind) {
    case LoginReply::Kind::Accepted: {
        // The order here must match the keys in guardar_preferencias: the value at position i is
        // saved under keys[i].
        const QStringList campos = {reply.usuario, reply.cfondo,   reply.cboton, reply.ctxtboton,
                                    reply.ciconos, reply.imglogin, reply.imglogo};
        // A new sign-in may bring a new design: pictures of the old one are not kept.
        m_context.images.clear();
        // Branch selection and navigation wait for every preference write to finish.
        guardar_preferencias(password, idEmpresa, campos).then(this, [this, reply] {
            // With a branch list, the branch page opens as a dialog page and the mode is not saved
            // here.
            if (reply.hasBranchList()) {
                abrir_sucursales(splitBranchList(reply.sucursales));
                return;
            }
            // Without a branch list, the mode is saved with an empty branch, then the screen
            // navigates only if ruta_registro knows the mode.
            guardar_prefs_sucursales_configuracion(reply.tipoChecador, QString())
                .then(this, [this, mode = reply.tipoChecador] {
                    if (const auto route = ruta_registro(mode))
                        m_context.navigator.goToAndClear(*route);
                });
        });
        break;
    }
    case LoginReply::Kind::Malformed:
        logDiagnostic(
            QStringLiteral("login: an accepting reply with %1 of 10 fields").arg(reply.fieldCount));
        // A malformed reply shows the fixed unreadableReply text, not the service's own message.
        showMessage(navigator, unreadableReply, this, [&navigator] { navigator.busy()->close(); });
        break;
    case LoginReply::Kind::Refused:
        showMessage(navigator, reply.message, this, [&navigator] { navigator.busy()->close(); });
        break;
    }
}

// Writes the password, the company id and then the seven design fields, in that order.
QFuture<void> Home::guardar_preferencias(const QString& password, const QString& idEmpresa,
                                         const QStringList& campos)
{
    static const QStringList keys = {QStringLiteral("usuario"), QStringLiteral("cfondo"),
                                     QStringLiteral("cboton"),  QStringLiteral("ctxtboton"),
                                     QStringLiteral("ciconos"), QStringLiteral("imglogin"),
                                     QStringLiteral("imglogo")};
    std::vector<std::pair<QString, QString>> values = {{SettingsStore::passwordKey, password},
                                                       {QStringLiteral("idempresa"), idEmpresa}};
    // campos.value(i) yields an empty string when campos has fewer than seven entries, so each key
    // is written.
    for (qsizetype i = 0; i < keys.size(); ++i)
        values.emplace_back(keys.at(i), campos.value(i));
    return m_context.settings.writeInOrder(std::move(values));
}

// Writes the mode, the given branch and an empty nsucursal, in that order.
QFuture<void> Home::guardar_prefs_sucursales_configuracion(const QString& mode,
                                                           const QString& sucursal)
{
    return m_context.settings.writeInOrder({{QStringLiteral("tipo_checador"), mode},
                                            {QStringLiteral("sucursal"), sucursal},
                                            {QStringLiteral("nsucursal"), QString()}});
}

// Opens the branch list as a dialog page over this screen, handing it the shared context and the
// branch names.
void Home::abrir_sucursales(const QStringList& items)
{
    m_context.navigator.openPage(new Layout_Sucursales(m_context, items),
                                 Navigator::LayerKind::DialogPage);
}
