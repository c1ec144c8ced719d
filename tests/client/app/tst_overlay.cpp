// The busy overlay and the message dialog: the two layers every screen that talks to the service
// shows over itself.
#include "app/busyoverlay.h"
#include "app/messagedialog.h"
#include "app/navigator.h"
#include "testhelpers.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

using namespace std::chrono_literals;

// Each test gets a fresh navigator whose only page is a button filling the window. Any click or
// key press that reaches the page therefore shows up as a click on pageButton.
class TestOverlay : public QObject {
    Q_OBJECT

    std::unique_ptr<Navigator> nav;
    // The route factory sets this when init builds the page. The button is a child of that page.
    QPushButton* pageButton = nullptr;
    // This fake time is handed to the busy layer through setClock. Tests advance it by hand to
    // step across the tap guard.
    std::chrono::milliseconds now{10000};

    // Scans the busy layer's BusyOverlay children from the end of the list backwards and returns
    // the first one that is visible. Returns nullptr when none is shown.
    BusyOverlay* topOverlay() const
    {
        const auto all = nav->busy()->findChildren<BusyOverlay*>();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if ((*it)->isVisible())
                return *it;
        return nullptr;
    }
    void tapDimmedArea()
    {
        BusyOverlay* overlay = topOverlay();
        QVERIFY(overlay);
        // The point (20, 20) lies far from the disc, which is 60 by 60 and centred near (474,
        // 374), so this click lands on the dimmed area.
        QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(20, 20));
    }

private slots:
    void init()
    {
        nav = std::make_unique<Navigator>();
        nav->resize(950, 750);
        nav->addRoute("/page", [this] {
            auto* page = new QWidget;
            pageButton = new QPushButton("below", page);
            // The button covers the whole 950 by 750 page, so childAt anywhere returns it unless a
            // layer lies above it.
            pageButton->setGeometry(0, 0, 950, 750);
            return page;
        });
        nav->goToAndClear("/page");
        // Installed before any overlay is shown, so every tap guard in these tests reads the fake
        // clock.
        nav->busy()->setClock([this] { return now; });
        nav->show();
        // The window must be exposed before synthesized clicks and focus changes take effect.
        QVERIFY(QTest::qWaitForWindowExposed(nav.get()));
    }
    void cleanup() { nav.reset(); }

    void overlaysStack()
    {
        BusyOverlayLayer* busy = nav->busy();
        // Closing with a count of zero leaves the count at zero rather than going negative.
        busy->close(); // none shown: harmless
        QCOMPARE(busy->count(), 0);
        busy->show();
        busy->show();
        // Shows are counted. Two shows and one close leave one overlay up and the layer still
        // visible, and the layer hides only when the count returns to zero.
        busy->close();
        QCOMPARE(busy->count(), 1);
        QVERIFY(busy->isVisible());
        busy->close();
        QCOMPARE(busy->count(), 0);
        QVERIFY(!busy->isVisible()); // and the page below takes clicks again
        // (475, 375) is the middle of the window; childAt finding the button there shows that the
        // hidden layer no longer blocks it.
        QCOMPARE(nav->childAt(475, 375), pageButton);
    }

    void overlaySwallowsInput()
    {
        QSignalSpy clicked(pageButton, &QPushButton::clicked);
        pageButton->setFocus();
        nav->busy()->show();
        // Whatever point of the window is clicked, the overlay is what receives it.
        QCOMPARE(nav->childAt(475, 375), topOverlay());
        QCOMPARE(nav->childAt(5, 5), topOverlay());
        // Space on a focused push button would click it. Here the overlay has taken focus, so the
        // key never reaches the button.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(clicked.count(), 0);
        QCOMPARE(QApplication::focusWidget(), topOverlay());
        nav->busy()->close();
        QCOMPARE(QApplication::focusWidget(), pageButton); // focus comes back where it was
    }

    void overlayDiscGrowsAndIsCentred()
    {
        nav->busy()->show();
        BusyOverlay* overlay = topOverlay();
        QCOMPARE(overlay->discRect().size(), QSize(60, 60));
        // QRect(0, 0, 950, 750).center() is (474, 374), because QRect's right edge is 949 and its
        // bottom edge is 749.
        QCOMPARE(overlay->discRect().center(), QRect(0, 0, 950, 750).center());
    }

    void tapOnDimmedAreaClosesWithGuard()
    {
        BusyOverlayLayer* busy = nav->busy();
        busy->show();
        busy->show();
        busy->show();
        tapDimmedArea();
        // The first tap closes one of the three overlays.
        QCOMPARE(busy->count(), 2);
        now += 499ms; // too soon after the previous tap: nothing happens
        tapDimmedArea();
        QCOMPARE(busy->count(), 2);
        now += 1ms;
        // The guard counts from the last tap that closed an overlay. The tap at 10000 ms closed
        // one, the tap at 10499 ms was ignored, and the tap at 10500 ms closes another even though
        // it comes only 1 ms after the ignored one.
        tapDimmedArea();
        QCOMPARE(busy->count(), 1);
        // A tap on the disc itself is not a tap on the dimmed area.
        now += 1s;
        QTest::mouseClick(topOverlay(), Qt::LeftButton, {}, topOverlay()->discRect().center());
        QCOMPARE(busy->count(), 1);
    }

    void tappedAwayOverlayLeavesLaterCloseHarmless()
    {
        // The flow that showed the overlay closes it when its request ends, even when the user
        // tapped it away meanwhile; that close must not take anything else down.
        BusyOverlayLayer* busy = nav->busy();
        busy->show();
        tapDimmedArea();
        QCOMPARE(busy->count(), 0);
        // The extra close finds a count of zero and leaves it there.
        busy->close();
        QCOMPARE(busy->count(), 0);
        showMessage(*nav, "after", this);
        // A dialog opened afterwards still stacks normally over the page.
        QCOMPARE(layerNames(*nav), QStringList({"/page", "dialog"}));
    }

    void overlayStaysAboveADialogOpenedLater()
    {
        nav->busy()->show();
        showMessage(*nav, "hola", this);
        // The overlay stays in front even though the dialog was opened after it.
        QCOMPARE(nav->childAt(475, 375), topOverlay());
        nav->busy()->close();
        auto* aceptar = findVisible<QPushButton>(nav.get(), "aceptar");
        QVERIFY(aceptar);
        // Once the overlay is closed, a click at the centre of the button reaches the button
        // itself.
        QCOMPARE(nav->childAt(aceptar->mapTo(nav.get(), aceptar->rect().center())), aceptar);
    }

    void dialogFollowUpRunsAfterItCloses()
    {
        QStringList seen;
        showMessage(*nav, "Contraseña incorrecta", this,
                    [&] { seen << layerNames(*nav).join(','); });
        auto* dialog = qobject_cast<MessageDialog*>(nav->top());
        QVERIFY(dialog);
        // The title is fixed; only the message text comes from the caller.
        QCOMPARE(findVisible<QLabel>(dialog, "messageTitle")->text(), QString("Relvana Team"));
        QCOMPARE(findVisible<QLabel>(dialog, "messageText")->text(),
                 QString("Contraseña incorrecta"));
        QTest::mouseClick(findVisible<QPushButton>(dialog, "aceptar"), Qt::LeftButton);
        QCOMPARE(seen, QStringList({"/page"})); // the dialog was gone when the follow-up ran
    }

    void dialogIgnoresOutsideClicks()
    {
        int followUps = 0;
        showMessage(*nav, "hola", this, [&] { ++followUps; });
        auto* dialog = qobject_cast<MessageDialog*>(nav->top());
        QSignalSpy pageClicks(pageButton, &QPushButton::clicked);
        // The dialog fills the whole window as a barrier, so even its corners belong to the
        // dialog.
        QCOMPARE(nav->childAt(5, 5), dialog); // the barrier, not the page
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
        // Clicks in the corners, at (5, 5) and (940, 740), fall outside the card. They neither
        // close the dialog nor run the follow-up.
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(940, 740));
        QCOMPARE(nav->top(), dialog);
        QCOMPARE(followUps, 0);
        QCOMPARE(pageClicks.count(), 0);
    }

    void followUpIsDroppedWhenItsScreenIsGone()
    {
        int followUps = 0;
        auto* owner = new QObject;
        showMessage(*nav, "hola", owner, [&] { ++followUps; });
        // With its owner deleted, the follow-up is dropped, but pressing the button still closes
        // the dialog.
        delete owner;
        QTest::mouseClick(findVisible<QPushButton>(nav.get(), "aceptar"), Qt::LeftButton);
        QCOMPARE(followUps, 0);
        QCOMPARE(layerNames(*nav), QStringList({"/page"}));
    }

    void dialogOverDialogClosesOnlyItself()
    {
        showMessage(*nav, "first", this);
        showMessage(*nav, "second", this);
        auto* top = qobject_cast<MessageDialog*>(nav->top());
        QTest::mouseClick(findVisible<QPushButton>(top, "aceptar"), Qt::LeftButton);
        QCOMPARE(layerNames(*nav), QStringList({"/page", "dialog"}));
        // The dialog left underneath is the first one, which shows that pressing the top dialog's
        // button closed only that dialog.
        QCOMPARE(findVisible<QLabel>(nav->top(), "messageText")->text(), QString("first"));
    }

    void longMessageScrollsButTitleAndButtonStay()
    {
        QString longText;
        // Two hundred lines of text are far taller than the 750-pixel window, so the message has
        // to scroll.
        for (int i = 0; i < 200; ++i)
            longText += QStringLiteral("Línea %1 de un aviso muy largo.\n").arg(i);
        showMessage(*nav, longText, this);
        auto* dialog = qobject_cast<MessageDialog*>(nav->top());
        auto* scroll = findVisible<QScrollArea>(dialog, "messageScroll");
        // QTRY_VERIFY waits for the layout to settle, since the scroll range is known only once
        // the text has been laid out.
        QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 0);
        QVERIFY(dialog->card()->height() < 750);
        const QRect card = dialog->card()->geometry();
        for (const char* name : {"messageTitle", "aceptar"}) {
            QWidget* w = findVisible(dialog, name);
            // The title and the button are mapped into dialog coordinates and must lie wholly
            // inside the card.
            QVERIFY(card.contains(QRect(w->mapTo(dialog, QPoint()), w->size())));
        }
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        // Scrolling to the end moves only the text; the card keeps its geometry.
        QVERIFY(dialog->card()->geometry() == card);
    }
};

QTEST_MAIN(TestOverlay)
#include "tst_overlay.moc"
