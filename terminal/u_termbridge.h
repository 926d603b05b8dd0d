// The terminal page's host object: the page writes JSON text to its ObjectMessage property
// and the handler given at construction gets it. It holds no logic of its own and knows
// nobody; the owner deletes it before anything the handler reaches goes away.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

namespace tsr {

class TTerminalBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString ObjectMessage READ ObjectMessage WRITE setObjectMessage NOTIFY ObjectMessageChanged)
public:
    using THandler = std::function<void(const QString& AText)>;
    explicit TTerminalBridge(THandler AHandler) : FHandler(std::move(AHandler)) {}
    QString ObjectMessage() const { return FObjectMessage; }

    // Output for the page's terminal, through the channel's message rather than a page script
    // (nothing new to compile per delivery): the text, or the address the page fetches the
    // bytes from, and the number of session bytes it stands for. Not a slot: pages may not
    // call it.
    void Write(const QString& AText, int ABytes, const QString& AFetch) { emit Output(AText, ABytes, AFetch); }

public slots:
    void setObjectMessage(const QString& AValue);

signals:
    // Never emitted: pages only write the property. Declared so the channel can publish it.
    void ObjectMessageChanged();
    // What Write hands over, published to the page.
    void Output(const QString& AText, int ABytes, const QString& AFetch);

private:
    THandler FHandler;
    QString FObjectMessage;
};

} // namespace tsr
