// Large pieces of terminal output reach the page as raw bytes that it fetches, instead of as
// text inside a channel message: a message of that size costs the page's thread more to take
// apart than the terminal needs to parse it, and the terminal parses bytes faster than text.
// Each panel keeps its pieces in an outbox under an address no page can guess; a piece is
// handed out once and then forgotten.
// The scheme is local: only the program's own pages, which are files, may fetch from it; web
// pages cannot, and the session browsers' profile has no handler for it at all.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <map>
#include <optional>

namespace tsr {

// Registers the scheme; it has to happen before the application object exists.
void RegisterOutputScheme();

class TOutputOutbox : public QObject {
    Q_OBJECT
public:
    explicit TOutputOutbox(QObject* AParent = nullptr);
    ~TOutputOutbox() override;

    // Keeps ABytes and returns the address the page fetches them from, once.
    QString Put(QByteArray ABytes);
    // Forgets every piece not fetched yet (the page that was to fetch them went away).
    void Clear();
    size_t Pending() const { return FPieces.size(); }

    // The piece at ASequence, removed from the outbox; nothing when there is none.
    std::optional<QByteArray> Take(quint64 ASequence);
    const QString& Token() const { return FToken; }

private:
    QString FToken;
    quint64 FNext = 1;
    std::map<quint64, QByteArray> FPieces;
};

} // namespace tsr
