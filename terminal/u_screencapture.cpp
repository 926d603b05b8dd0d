/*
 * Lets the user pick a screen region and hands back its image. Start first asks the desktop
 * screenshot portal over D-Bus. If portal use is off, the bus is down, the call errors or the
 * portal reports failure, a frameless overlay over a grab of the virtual desktop lets the user
 * drag a rectangle instead. Every Start and Stop bumps FSeq, and each delayed callback compares
 * the value it captured, so answers from an abandoned attempt are ignored. A single-shot timer
 * calls Stop after GiveUpMs, and Finish clears FDone before calling it.
 */
#include "u_screencapture.h"

#include "u_uidialogs.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QWidget>
#include <cstdlib>

namespace tsr {

namespace {

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenshotInterface = "org.freedesktop.portal.Screenshot";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
// The portal's answers: 0 the image is there, 1 the user cancelled, 2 it failed otherwise.
constexpr uint kPortalCancelled = 1;
constexpr uint kPortalSuccess = 0;

// Shared by every TScreenCapture: the static setters write it and each Start reads it.
bool GPortalEnabled = true;
QString GPortalBusAddress;
constexpr const char* kPortalBusName = "tsr-screenshot-portal";

// The session bus, or the one the tests named.
QDBusConnection PortalBus() {
    if (GPortalBusAddress.isEmpty())
        return QDBusConnection::sessionBus();
    // Qt keeps the named connection and reuses it on later calls, which is why SetPortalBusAddress
    // drops it by that name before changing the address.
    return QDBusConnection::connectToBus(GPortalBusAddress, QString::fromUtf8(kPortalBusName));
}

// The screen under a darker veil; the dragged region shows bright, with a frame.
class TSnipOverlay : public QWidget {
public:
    std::function<void(const QImage&)> OnDone;
    std::function<void()> OnCancel;

    TSnipOverlay(const QPixmap& AGrab, const QRect& AGeometry)
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
          FGrab(AGrab) {
        setObjectName(QStringLiteral("FSnipOverlay"));
        // Closing the overlay deletes it, so no owner has to.
        setAttribute(Qt::WA_DeleteOnClose);
        setCursor(Qt::CrossCursor);
        setFocusPolicy(Qt::StrongFocus);
        setGeometry(AGeometry);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawPixmap(rect(), FGrab);
        // Alpha 110 of 255 darkens the whole grab; the region is then drawn again from the grab at
        // full brightness.
        p.fillRect(rect(), QColor(0, 0, 0, 110));
        const QRect r = Region();
        if (r.isEmpty())
            return;
        p.drawPixmap(r, FGrab, SourceRect(r));
        p.setPen(QPen(QColor(0xD9, 0x77, 0x57), 1));
        // adjusted keeps the one-pixel frame inside the region.
        p.drawRect(r.adjusted(0, 0, -1, -1));
    }
    void mousePressEvent(QMouseEvent* AEvent) override {
        if (AEvent->button() != Qt::LeftButton)
            return;
        FFrom = FTo = AEvent->position().toPoint();
        FDragging = true;
        update();
    }
    void mouseMoveEvent(QMouseEvent* AEvent) override {
        if (!FDragging)
            return;
        FTo = AEvent->position().toPoint();
        update();
    }
    void mouseReleaseEvent(QMouseEvent* AEvent) override {
        if (AEvent->button() != Qt::LeftButton || !FDragging)
            return;
        FDragging = false;
        FTo = AEvent->position().toPoint();
        const QRect r = Region();
        // A click without a drag picks nothing: the user may try again or press Escape.
        if (r.width() < 2 || r.height() < 2) {
            update();
            return;
        }
        const QImage image = FGrab.copy(SourceRect(r)).toImage();
        // OnDone is moved out and OnCancel cleared before close, because close runs closeEvent,
        // which would otherwise also report a cancel.
        auto done = std::move(OnDone);
        OnCancel = nullptr;
        close();
        if (done)
            done(image);
    }
    void keyPressEvent(QKeyEvent* AEvent) override {
        if (AEvent->key() == Qt::Key_Escape)
            close();
        else
            QWidget::keyPressEvent(AEvent);
    }
    void closeEvent(QCloseEvent* AEvent) override {
        // Moving it out means a second close runs nothing.
        if (auto cancel = std::move(OnCancel))
            cancel();
        QWidget::closeEvent(AEvent);
    }

private:
    // The pixels between the two corners, as many as the mouse travelled.
    QRect Region() const {
        // Dragging from (50,40) to (10,90) gives x 10, y 40, width 40 and height 50, clipped to
        // the overlay.
        return QRect(std::min(FFrom.x(), FTo.x()), std::min(FFrom.y(), FTo.y()),
                     std::abs(FTo.x() - FFrom.x()), std::abs(FTo.y() - FFrom.y()))
            .intersected(rect());
    }
    // The grab has device pixels; the overlay is laid out in logical ones.
    QRect SourceRect(const QRect& AWidgetRect) const {
        // With a grab 3840 pixels wide and an overlay 1920 wide, sx is 2, so region (10,20,100,50)
        // maps to (20,40,200,100); an overlay of zero size keeps scale 1.
        const qreal sx =
            rect().width() > 0 ? FGrab.width() / static_cast<qreal>(rect().width()) : 1.0;
        const qreal sy =
            rect().height() > 0 ? FGrab.height() / static_cast<qreal>(rect().height()) : 1.0;
        return QRect(qRound(AWidgetRect.x() * sx), qRound(AWidgetRect.y() * sy),
                     qRound(AWidgetRect.width() * sx), qRound(AWidgetRect.height() * sy));
    }
    QPixmap FGrab;
    QPoint FFrom, FTo;
    bool FDragging = false;
};

// The path the portal's request object will have for this token (so its answer is not missed
// between the call and its reply).
QString ExpectedRequestPath(const QString& AToken) {
    QString sender = PortalBus().baseService();
    // A unique name such as ":1.42" becomes "1_42": the leading colon is dropped and dots become
    // underscores.
    sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + QLatin1Char('/') +
           AToken;
}

} // namespace

TScreenCapture::TScreenCapture(QObject* AParent) : QObject(AParent) {}

TScreenCapture::~TScreenCapture() {
    // Closes any overlay and drops the portal subscription, since both hold callbacks into this
    // object.
    Stop();
}

void TScreenCapture::SetPortalEnabled(bool AEnabled) {
    GPortalEnabled = AEnabled;
}
void TScreenCapture::SetPortalBusAddress(const QString& AAddress) {
    if (!GPortalBusAddress.isEmpty())
        QDBusConnection::disconnectFromBus(QString::fromUtf8(kPortalBusName));
    GPortalBusAddress = AAddress;
}

void TScreenCapture::Start(TDone ADone) {
    // Stop also makes any portal reply or overlay left from the previous attempt stale.
    Stop(); // a new capture restarts the wait
    ++FSeq;
    FDone = std::move(ADone);
    // The timer is created once and restarted by each Start; on timeout Stop drops the callback
    // without answering it.
    if (!FGiveUpTimer) {
        FGiveUpTimer = new QTimer(this);
        FGiveUpTimer->setSingleShot(true);
        FGiveUpTimer->setInterval(GiveUpMs);
        connect(FGiveUpTimer, &QTimer::timeout, this, [this] { Stop(); });
    }
    FGiveUpTimer->start();
    if (GPortalEnabled && PortalBus().isConnected())
        AskPortal();
    else
        ShowOverlay();
}

void TScreenCapture::AskPortal() {
    QDBusConnection bus = PortalBus();
    // Id128 gives hex digits only, so the token can form part of an object path.
    const QString token = QStringLiteral("tsr") + QUuid::createUuid().toString(QUuid::Id128);
    FRequestPath = ExpectedRequestPath(token);
    // The Response signal is subscribed before the call goes out, so an answer sent ahead of the
    // call's reply is still caught.
    bus.connect(QString::fromUtf8(kPortalService), FRequestPath,
                QString::fromUtf8(kRequestInterface), QStringLiteral("Response"), this,
                SLOT(PortalResponse(uint, QVariantMap)));
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromUtf8(kPortalService), QString::fromUtf8(kPortalPath),
        QString::fromUtf8(kScreenshotInterface), QStringLiteral("Screenshot"));
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("interactive"), true);
    options.insert(QStringLiteral("modal"), true);
    // An empty parent window handle is sent first, then the options.
    call << QString() << options;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    const int seq = FSeq;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, seq](QDBusPendingCallWatcher* AWatcher) {
                AWatcher->deleteLater();
                // A reply for an earlier attempt, or one arriving after Stop or the timeout, is
                // dropped.
                if (seq != FSeq || !FDone)
                    return;
                const QDBusPendingReply<QDBusObjectPath> reply = *AWatcher;
                if (reply.isError()) {
                    // No portal here (or it cannot take screenshots): our own overlay.
                    DisconnectPortal();
                    ShowOverlay();
                    return;
                }
                // An older portal names its request object its own way: listen there too.
                const QString path = reply.value().path();
                if (path != FRequestPath) {
                    DisconnectPortal();
                    FRequestPath = path;
                    PortalBus().connect(QString::fromUtf8(kPortalService), FRequestPath,
                                        QString::fromUtf8(kRequestInterface),
                                        QStringLiteral("Response"), this,
                                        SLOT(PortalResponse(uint, QVariantMap)));
                }
            });
}

void TScreenCapture::PortalResponse(uint AResponse, const QVariantMap& AResults) {
    // One answer ends the request, so the subscription is dropped first.
    DisconnectPortal();
    if (!FDone)
        return;
    // A cancel ends the capture without calling the callback.
    if (AResponse == kPortalCancelled) {
        Stop();
        return;
    }
    // Any other failure falls back to the overlay; FDone and the timer are left as they are.
    if (AResponse != kPortalSuccess) {
        ShowOverlay();
        return;
    }
    const QUrl uri(AResults.value(QStringLiteral("uri")).toString());
    // The portal answers with a file URL; a missing or unreadable file gives a null image and ends
    // the capture unanswered.
    const QImage image(uri.toLocalFile());
    if (image.isNull()) {
        Stop();
        return;
    }
    Finish(image);
}

void TScreenCapture::DisconnectPortal() {
    // An empty path means nothing is subscribed.
    if (FRequestPath.isEmpty())
        return;
    PortalBus().disconnect(QString::fromUtf8(kPortalService), FRequestPath,
                           QString::fromUtf8(kRequestInterface), QStringLiteral("Response"), this,
                           SLOT(PortalResponse(uint, QVariantMap)));
    FRequestPath.clear();
}

void TScreenCapture::ShowOverlay() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        Stop();
        return;
    }
    // virtualGeometry spans every screen of the virtual desktop, so one grab covers them all.
    const QRect area = screen->virtualGeometry();
    const QPixmap grab = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    if (grab.isNull()) {
        Stop();
        return;
    }
    auto* overlay = new TSnipOverlay(grab, area);
    FOverlay = overlay;
    // Pauses the main window's focus keeping while the overlay has the keyboard.
    TUiDialogs::DialogBegin();
    const int seq = FSeq;
    // Each of OnDone and OnCancel calls DialogEnd, but only one of them runs: mouseReleaseEvent
    // clears OnCancel before closing, and closeEvent moves OnCancel out.
    overlay->OnDone = [this, seq](const QImage& AImage) {
        TUiDialogs::DialogEnd();
        // An overlay left from an earlier attempt still ends its dialog but delivers nothing.
        if (seq == FSeq)
            Finish(AImage);
    };
    overlay->OnCancel = [this, seq] {
        TUiDialogs::DialogEnd();
        if (seq == FSeq) {
            // Nulled first so that Stop does not close an overlay that is already closing.
            FOverlay = nullptr;
            Stop();
        }
    };
    overlay->show();
    overlay->raise();
    overlay->activateWindow();
    overlay->setFocus(Qt::OtherFocusReason);
}

void TScreenCapture::Finish(const QImage& AImage) {
    // FDone is cleared before the call, so the callback may start a new capture.
    auto done = std::move(FDone);
    FDone = nullptr;
    if (FGiveUpTimer)
        FGiveUpTimer->stop();
    // When Finish comes from the overlay, the overlay has already closed itself; when it comes
    // from the portal, there is no overlay.
    FOverlay = nullptr;
    if (done)
        done(AImage);
}

void TScreenCapture::Stop() {
    FDone = nullptr;
    // Makes every pending overlay or portal callback see a stale number.
    ++FSeq;
    if (FGiveUpTimer)
        FGiveUpTimer->stop();
    DisconnectPortal();
    if (FOverlay) {
        QWidget* o = FOverlay;
        // Nulled before close because close runs the overlay's OnCancel, which sees the bumped
        // FSeq and does not call Stop again.
        FOverlay = nullptr;
        o->close();
    }
}

} // namespace tsr
