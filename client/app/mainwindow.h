#pragma once

#include <QWidget>

class Navigator;

// The kiosk's only window: fixed 950×750, transparent behind the screens it hosts.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize fixedSize{950, 750};

    explicit MainWindow(QWidget* parent = nullptr);

    Navigator& navigator() const { return *m_navigator; }

    // Applies every window option, then shows and focuses the window: never full screen,
    // maximised or minimised, 950×750 and not resizable, centred on the visible area of the
    // screen under the pointer (the primary screen when the pointer is on none).
    void present();

private:
    Navigator* m_navigator;
};
