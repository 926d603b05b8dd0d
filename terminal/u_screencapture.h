// An interactive screenshot: the desktop's screenshot portal lets the user pick a region or a
// window and hands back the image; where no portal answers (a bare X server, say), an overlay
// of our own over a grab of the screen lets the user drag a region, and Escape cancels.
// One capture at a time: a new one gives up the one under way; after two minutes without an
// image the capture gives up by itself.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <functional>

class QTimer;
class QWidget;

namespace tsr {

class TScreenCapture : public QObject {
    Q_OBJECT
public:
    static constexpr int GiveUpMs = 120000;
    using TDone = std::function<void(const QImage& AImage)>;

    explicit TScreenCapture(QObject* AParent);
    ~TScreenCapture() override;

    // ADone runs once with the image, never when the capture is cancelled or given up.
    void Start(TDone ADone);
    bool Running() const { return static_cast<bool>(FDone); }
    // The overlay while it is shown (for the tests that drag over it).
    QWidget* Overlay() const { return FOverlay; }
    // Whether the portal is asked first (tests turn it off to reach the overlay for sure).
    static void SetPortalEnabled(bool AEnabled);
    // The bus the portal is asked on ("" for the session bus): tests run a private one.
    static void SetPortalBusAddress(const QString& AAddress);

private slots:
    void PortalResponse(uint AResponse, const QVariantMap& AResults);

private:
    void AskPortal();
    void ShowOverlay();
    void Finish(const QImage& AImage);
    void Stop();
    void DisconnectPortal();

    TDone FDone;
    int FSeq = 0;
    QTimer* FGiveUpTimer = nullptr;
    QPointer<QWidget> FOverlay;
    QString FRequestPath;
};

} // namespace tsr
