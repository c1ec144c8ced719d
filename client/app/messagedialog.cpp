/*
 * Builds the modal message card and the helper that shows it through the navigator. The dialog
 * dims the whole layer and swallows clicks. The white card is sized once in the constructor from
 * the message's wrapped height, then kept centred on every resize. Pressing "Aceptar" emits
 * accepted; showMessage connects that to closing the dialog and then running the follow-up.
 */
#include "messagedialog.h"

#include "assets/assets.h"
#include "navigator.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

constexpr int cardWidth = 420;
constexpr int cardMaxHeight = 480;

} // namespace

MessageDialog::MessageDialog(const QString& message, QWidget* parent)
    : QWidget(parent)
    , m_card(new QWidget(this))
{
    setObjectName(QStringLiteral("messageDialog"));
    m_card->setObjectName(QStringLiteral("messageCard"));
    m_card->setAttribute(Qt::WA_StyledBackground);
    m_card->setStyleSheet(
        QStringLiteral("#messageCard { background: white; border-radius: 4px; }"));

    auto* title = new QLabel(QStringLiteral("Relvana Team"), m_card);
    title->setObjectName(QStringLiteral("messageTitle"));
    title->setFont(appFont(QStringLiteral("rmedium"), 16));
    title->setStyleSheet(QStringLiteral("color: rgba(0,0,0,222);"));

    // The label has no parent here; setWidget below makes the scroll area its owner.
    auto* text = new QLabel(message);
    text->setObjectName(QStringLiteral("messageText"));
    text->setWordWrap(true);
    text->setTextFormat(Qt::PlainText);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setFont(appFont(QStringLiteral("rregular"), 12));
    text->setStyleSheet(QStringLiteral("color: rgba(0,0,0,153); background: white;"));
    text->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    auto* scroll = new QScrollArea(m_card);
    scroll->setObjectName(QStringLiteral("messageScroll"));
    scroll->setWidget(text);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: white; }"));

    auto* aceptar = new QPushButton(QStringLiteral("Aceptar"), m_card);
    aceptar->setObjectName(QStringLiteral("aceptar"));
    aceptar->setFont(appFont(QStringLiteral("rmedium"), 12));
    aceptar->setCursor(Qt::PointingHandCursor);
    aceptar->setFlat(true);
    aceptar->setStyleSheet(QStringLiteral(
        "QPushButton { color: #1976D2; padding: 8px 12px; border: none; border-radius: 4px; }"
        "QPushButton:hover { background: rgba(25,118,210,20); }"
        "QPushButton:pressed { background: rgba(25,118,210,50); }"));
    aceptar->setDefault(true);
    connect(aceptar, &QPushButton::clicked, this, &MessageDialog::accepted);

    auto* actions = new QHBoxLayout;
    actions->addStretch();
    actions->addWidget(aceptar);

    auto* layout = new QVBoxLayout(m_card);
    layout->setContentsMargins(24, 24, 16, 8);
    layout->setSpacing(16);
    layout->addWidget(title);
    layout->addWidget(scroll, 1);
    layout->addLayout(actions);

    // The title and the button stay in place; only the message scrolls. The card is as tall as
    // the message needs, up to a limit.
    text->setFixedWidth(cardWidth - 24 - 16 - 4);
    // The width is pinned first so heightForWidth measures the wrapped text at the card's inner
    // width: 420 minus the 24 and 16 margins and four more pixels, which is 376.
    const int textHeight = text->heightForWidth(text->width());
    // Chrome is the top margin, the title, two layout spacings, the button and the bottom margin.
    // With a 20-pixel title and a 30-pixel button it is 114. A 100-pixel message then gives a card
    // 216 tall, while a 500-pixel message is capped at 480 and scrolls.
    const int chrome = 24 + title->sizeHint().height() + 16 + 16 + aceptar->sizeHint().height() + 8;
    m_card->setFixedSize(cardWidth, std::min(cardMaxHeight, chrome + textHeight + 2));
    // After measuring, the width limits are released so the resizable scroll area can size the
    // label itself.
    text->setMinimumWidth(0);
    text->setMaximumWidth(QWIDGETSIZE_MAX);
    aceptar->setFocus();
}

void MessageDialog::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, qRound(255 * 0.54)));
}

void MessageDialog::mousePressEvent(QMouseEvent* event)
{
    event->accept(); // the barrier: nothing below is reached, and the dialog stays
}

void MessageDialog::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}

void MessageDialog::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeCard();
}

void MessageDialog::placeCard()
{
    // The card keeps its fixed size, so only its position changes.
    QRect area = m_card->rect();
    area.moveCenter(rect().center());
    m_card->move(area.topLeft());
}

void showMessage(Navigator& navigator, const QString& message, QObject* context,
                 std::function<void()> followUp)
{
    // The dialog is created without a parent; openDialog reparents it into the navigator.
    auto* dialog = new MessageDialog(message);
    QPointer<QObject> guard(context);
    // The navigator is the connection's context, so the slot is dropped if the navigator goes
    // first. A null context leaves the guard empty, so followUp never runs. Closing hides the
    // dialog and defers its deletion, so a follow-up that opens another layer sees a stack without
    // this dialog.
    QObject::connect(dialog, &MessageDialog::accepted, &navigator,
                     [&navigator, dialog, guard, followUp = std::move(followUp)] {
                         navigator.close(dialog);
                         if (followUp && guard)
                             followUp();
                     });
    navigator.openDialog(dialog);
    // Focus is set again once the dialog has been pushed and shown.
    if (QWidget* button = dialog->findChild<QWidget*>(QStringLiteral("aceptar")))
        button->setFocus();
}
