/*
 * Hands large byte pieces to a web page through a custom URL scheme. Each TOutputOutbox registers
 * itself under a fresh token in one shared handler when it is built, and removes itself when it is
 * destroyed; the handler is installed on the default profile on first use. Put stores a piece
 * under the next sequence number and returns its address. A fetch of that address reaches
 * requestStarted, which splits out the token and number, and Take removes the piece, so a second
 * fetch finds nothing.
 */
#include "u_outputscheme.h"

#include "u_random.h"

#include <QBuffer>
#include <QHash>
#include <QUrl>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

namespace tsr {

namespace {

constexpr char kScheme[] = "tsr-output";

// Answers "tsr-output:TOKEN/SEQUENCE" from the outbox with that token.
class TOutputSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    QHash<QString, TOutputOutbox*> Outboxes;

    void requestStarted(QWebEngineUrlRequestJob* AJob) override {
        const QString path = AJob->requestUrl().path();
        const qsizetype slash = path.indexOf(QLatin1Char('/'));
        bool ok = false;
        // For "tsr-output:abc/3" the path is "abc/3": slash is 3, sequence 3, token "abc". No
        // slash, a leading slash (an empty token) or a non-number after it leaves ok false, and
        // the request fails as not found.
        const quint64 sequence = slash > 0 ? path.mid(slash + 1).toULongLong(&ok) : 0;
        TOutputOutbox* outbox = ok ? Outboxes.value(path.left(slash)) : nullptr;
        const std::optional<QByteArray> bytes = outbox ? outbox->Take(sequence) : std::nullopt;
        if (!bytes) {
            AJob->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        // Parented to the job, so the buffer is freed along with the job.
        auto* buffer = new QBuffer(AJob);
        buffer->setData(*bytes);
        buffer->open(QIODevice::ReadOnly);
        AJob->reply(QByteArrayLiteral("application/octet-stream"), buffer);
    }
};

TOutputSchemeHandler* Handler() {
    // Installed on the profile the program's own pages use, the first time a panel needs it;
    // the profile outlives every panel.
    static TOutputSchemeHandler* handler = [] {
        auto* h = new TOutputSchemeHandler;
        QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
        h->setParent(profile);
        profile->installUrlSchemeHandler(kScheme, h);
        return h;
    }();
    return handler;
}

} // namespace

void RegisterOutputScheme() {
    // schemeByName gives a default scheme for an unknown name, and its name does not match, so
    // only a repeated call returns here.
    if (QWebEngineUrlScheme::schemeByName(kScheme).name() == kScheme)
        return;
    QWebEngineUrlScheme scheme(kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    scheme.setFlags(QWebEngineUrlScheme::LocalScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
}

TOutputOutbox::TOutputOutbox(QObject* AParent) : QObject(AParent), FToken(QString::fromStdString(GuidTokenHex())) {
    Handler()->Outboxes.insert(FToken, this);
}

TOutputOutbox::~TOutputOutbox() { Handler()->Outboxes.remove(FToken); }

QString TOutputOutbox::Put(QByteArray ABytes) {
    // Numbers start at 1 and only grow, and Clear leaves FNext alone, so an address handed out
    // before Clear never names a later piece.
    const quint64 sequence = FNext++;
    FPieces.emplace(sequence, std::move(ABytes));
    return QString::fromLatin1(kScheme) + QLatin1Char(':') + FToken + QLatin1Char('/') + QString::number(sequence);
}

void TOutputOutbox::Clear() { FPieces.clear(); }

std::optional<QByteArray> TOutputOutbox::Take(quint64 ASequence) {
    const auto it = FPieces.find(ASequence);
    if (it == FPieces.end())
        return std::nullopt;
    QByteArray bytes = std::move(it->second);
    FPieces.erase(it);
    return bytes;
}

} // namespace tsr
