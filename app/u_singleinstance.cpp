#include "u_singleinstance.h"

#include "u_peeruser.h"
#include "u_tempfolder.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <memory>

namespace tsr {

QString InstanceSocketPath() {
    const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    const QString display = qEnvironmentVariable(wayland ? "WAYLAND_DISPLAY" : "DISPLAY");
    try {
        // The folder of the sessions' secrets: this user's alone, checked for it.
        const QString folder = QString::fromStdString(SessionTempFolder().string());
        return QDir(folder).filePath(QString::fromStdString(InstanceSocketName(display.toStdString())));
    } catch (const std::exception&) {
        return QString();
    }
}

bool ForwardToRunningInstance(const QString& APath, const TInstanceRequest& ARequest) {
    if (APath.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(APath);
    if (!socket.waitForConnected(TInstanceTuning::ConnectMs))
        return false;
    // The arguments and the folder go to this user's own Tessarine only.
    if (!PeerIsThisUser(socket.socketDescriptor()))
        return false;
    const std::string line = EncodeInstanceRequest(ARequest);
    socket.write(line.data(), static_cast<qint64>(line.size()));
    socket.flush();
    QByteArray answer;
    const QDeadlineTimer deadline(TInstanceTuning::AnswerMs);
    while (!answer.contains('\n') && socket.state() == QLocalSocket::ConnectedState &&
           socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
        answer += socket.readAll();
    answer += socket.readAll();
    return answer == kInstanceAnswer;
}

TInstanceServer::TInstanceServer(QObject* AParent) : QObject(AParent), FServer(new QLocalServer(this)) {
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    connect(FServer, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = FServer->nextPendingConnection()) {
            // Only this user's own starts may open sessions here.
            if (!PeerIsThisUser(s->socketDescriptor())) {
                s->abort();
                s->deleteLater();
                continue;
            }
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            auto received = std::make_shared<QByteArray>();
            connect(s, &QLocalSocket::readyRead, this, [this, s, received] {
                received->append(s->readAll());
                const qsizetype end = received->indexOf('\n');
                if (end < 0) {
                    if (static_cast<size_t>(received->size()) > TInstanceTuning::MaxRequestBytes)
                        s->abort();
                    return;
                }
                disconnect(s, &QLocalSocket::readyRead, this, nullptr);
                const auto request = DecodeInstanceRequest(std::string_view(received->constData(), static_cast<size_t>(end)));
                if (!request) {
                    s->abort();
                    return;
                }
                s->write(kInstanceAnswer);
                s->flush();
                s->disconnectFromServer();
                QPointer<TInstanceServer> self(this);
                QTimer::singleShot(0, this, [self, r = *request] {
                    if (self && self->OnRequest)
                        self->OnRequest(r);
                });
            });
        }
    });
}

TInstanceServer::~TInstanceServer() = default;

bool TInstanceServer::Listen(const QString& APath) {
    if (APath.isEmpty())
        return false;
    // Asked first: listening would put a fresh socket file in place of a live one's (Qt
    // binds elsewhere and renames it over the path to set its rights).
    QLocalSocket probe;
    probe.connectToServer(APath);
    if (probe.waitForConnected(TInstanceTuning::ConnectMs) && PeerIsThisUser(probe.socketDescriptor()))
        return false;
    probe.abort();
    // Nobody of ours answers: what is there was left by a Tessarine that died, or is not ours.
    QLocalServer::removeServer(APath);
    return FServer->listen(APath);
}

bool TInstanceServer::Listening() const { return FServer->isListening(); }

} // namespace tsr
