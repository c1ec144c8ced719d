#pragma once

#include <QWidget>

#include <functional>

class Navigator;
class QPushButton;

// A modal message: the title "Relvana Team", the message in a scrolling area, one "Aceptar".
// Clicks outside the card are swallowed; only "Aceptar" closes it.
class MessageDialog : public QWidget {
    Q_OBJECT
public:
    explicit MessageDialog(const QString& message, QWidget* parent = nullptr);

    QWidget* card() const { return m_card; }

signals:
    void accepted();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeCard();

    QWidget* m_card;
};

// Shows the message over the current screen and returns at once. When "Aceptar" is pressed the
// dialog closes first, then `followUp` runs, unless `context` is gone by then.
void showMessage(Navigator& navigator, const QString& message, QObject* context,
                 std::function<void()> followUp = {});
