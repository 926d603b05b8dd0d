// One window for many folders: the first Tessarine of a user on a display listens on a local
// socket in the per-user runtime folder ($XDG_RUNTIME_DIR); a later start hands its parameters over and ends,
// and the running window opens them as if it had been started with them.
#pragma once

#include "u_instancerequest.h"

#include <QObject>
#include <QString>
#include <functional>

class QLocalServer;

namespace tsr {

// The socket of this user on this display, in the folder of the sessions' secrets (this
// user's alone); empty when that folder cannot be had, and then every start has its window.
QString InstanceSocketPath();

// Hands ARequest to the Tessarine listening at APath. True only once that one has answered
// that it took the request; false when nobody listens, the listener runs as another user (it
// is told nothing), or it did not answer in time.
bool ForwardToRunningInstance(const QString& APath, const TInstanceRequest& ARequest);

class TInstanceServer : public QObject {
    Q_OBJECT
public:
    explicit TInstanceServer(QObject* AParent);
    ~TInstanceServer() override;

    // Takes the socket at APath unless a running Tessarine of this user answers there; a
    // socket file left by one that died, or held by another user, is taken over. Connections
    // from other users are dropped unheard. False when another one holds it or listening failed
    // (two starting in the same instant may both listen; the later one then keeps the path).
    bool Listen(const QString& APath);
    bool Listening() const;

    // Each request, after it has been answered, from the event loop (so it may open dialogs).
    std::function<void(const TInstanceRequest&)> OnRequest;

private:
    QLocalServer* FServer = nullptr;
};

} // namespace tsr
