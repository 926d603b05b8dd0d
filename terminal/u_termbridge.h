// The terminal page's host object: the page writes JSON text to its ObjectMessage property
// and the owning panel handles it. It holds no logic of its own; the panel clears FPanel in
// its destructor, so a late write does nothing.
#pragma once

#include <QObject>
#include <QString>

namespace tsr {

class TTerminalPanel;

class TTerminalBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString ObjectMessage READ ObjectMessage WRITE setObjectMessage NOTIFY ObjectMessageChanged)
public:
    explicit TTerminalBridge(TTerminalPanel* APanel) : FPanel(APanel) {}
    QString ObjectMessage() const { return FObjectMessage; }
    void ClearPanel() { FPanel = nullptr; }

public slots:
    void setObjectMessage(const QString& AValue);

signals:
    // Never emitted: pages only write the property. Declared so the channel can publish it.
    void ObjectMessageChanged();

private:
    TTerminalPanel* FPanel;
    QString FObjectMessage;
};

} // namespace tsr
