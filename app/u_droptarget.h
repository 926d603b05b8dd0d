// Drag and drop onto the window: files and web links dragged from other programs (a file
// manager, a browser's address bar or link) are taken in here and handed to the session in
// front, which turns them into attachments. It reads the drag's data and decides; the paper
// clip is the idle page's and the attachments are the terminal panel's. It owns no widget.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

class QMimeData;

namespace tsr {

class ISessionLookup;

// What a drag offers, as the window takes it: local files, else one web link (http or https)
// with the page title when the drag carries one. Plain text is neither.
struct TDropOffer {
    QStringList Files;
    QString Url;
    QString Title;
    bool Acceptable() const { return !Files.isEmpty() || !Url.isEmpty(); }
};

// A format that the platform layer keeps from the drag being dropped, read from the dragging
// program itself; empty where nothing is kept back or the program does not offer it.
using TDropFormatReader = std::function<QByteArray(const char* AFormat)>;

// Reads the offer from the formats file managers and browsers put on a drag: text/uri-list,
// text/x-moz-url ("address\ntitle", UTF-16 or UTF-8) and _NETSCAPE_URL (the same, UTF-8).
// AKeptBack, when given, is asked for text/x-moz-url when the data does not carry it itself.
TDropOffer ReadDropOffer(const QMimeData& AData, const TDropFormatReader& AKeptBack = {});
// The platform's reader for the drop under way (u_droptarget_<os>.cpp): on X11, Qt lists a
// browser's text/x-moz-url as text/uri-list and gives out its address only, without the title.
QByteArray ReadDroppedFormat(const char* AFormat);

class TDropTarget {
public:
    struct TVisual {
        std::function<void()> Begin;
        std::function<void()> End;
    };
    TDropTarget(const ISessionLookup& ASessions, TVisual AVisual);
    ~TDropTarget();

    // A drag entered the window: true when it is taken (the paper clip shows).
    bool DragEnter(const QMimeData* AData);
    void DragLeave();
    // Reads the drop and ends the paper clip. The owner hands the result to Deliver once the
    // dragging program is done with the drop: the label dialog that may follow must not
    // keep it waiting.
    TDropOffer Drop(const QMimeData* AData);
    // Files win over a link; an empty offer does nothing.
    void Deliver(const TDropOffer& AOffer);
    // A drag is over the window (the panels then leave drop targets alone).
    bool DragActive() const { return FDragActive; }

    // Hand the files, or the link, to the active session; nothing without one.
    void DropFiles(const QStringList& AFiles);
    void DropUrl(const QString& AUrl, const QString& ATitle);

private:
    void SetActive(bool AActive);

    const ISessionLookup& FSessions;
    TVisual FVisual;
    bool FDragActive = false;
};

} // namespace tsr
