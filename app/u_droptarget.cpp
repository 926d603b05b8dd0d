#include "u_droptarget.h"

#include "u_errorlog.h"
#include "u_sessionlookup.h"
#include "u_termpanel.h"

#include <QMimeData>
#include <QStringDecoder>
#include <QSysInfo>
#include <QUrl>
#include <algorithm>

namespace tsr {

namespace {

// The names the log readers know these two by.
constexpr const char* kEnterLogContext = "OLE DragEnter";
constexpr const char* kDropLogContext = "OLE Drop";

constexpr const char* kUriList = "text/uri-list";
constexpr const char* kMozUrl = "text/x-moz-url";
constexpr const char* kNetscapeUrl = "_NETSCAPE_URL";

// Only addresses a person can open in a browser become link attachments: a dragged
// "javascript:" or "file:" address is no web page.
bool WebLink(const QUrl& AUrl) {
    const QString scheme = AUrl.scheme().toLower();
    return AUrl.isValid() && !AUrl.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// A file address of this machine: no host, "localhost" or the machine's own name (some file
// managers write it). A file on another host is nothing we can copy.
QString LocalPath(const QUrl& AUrl) {
    if (!AUrl.isLocalFile())
        return QString();
    const QString host = AUrl.host();
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0 &&
        host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) != 0)
        return QString();
    // The whole path, however long it is.
    return AUrl.path();
}

// text/uri-list: one address per line, "#" lines are comments, lines end in CR LF.
QList<QUrl> UriList(const QByteArray& AData) {
    QList<QUrl> urls;
    for (const QByteArray& raw : AData.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (!line.isEmpty() && !line.startsWith('#'))
            urls.append(QUrl::fromEncoded(line));
    }
    return urls;
}

// Browsers write text/x-moz-url in UTF-16 (with or without a byte-order mark); some write
// UTF-8. A zero byte tells which.
QString LinkText(const QByteArray& AData) {
    QString text;
    if (AData.size() >= 2 && AData.size() % 2 == 0 && AData.contains('\0')) {
        QStringDecoder utf16(QStringConverter::Utf16);
        text = utf16(AData);
    } else {
        text = QString::fromUtf8(AData);
    }
    while (text.endsWith(QChar(0)))
        text.chop(1);
    return text;
}

// "address\ntitle" of a browser's link formats: the address when it is a web link, and its
// title (the line after it) when there is one.
bool ReadLink(const QString& AText, QString& AUrl, QString& ATitle) {
    const QStringList lines = AText.split(QLatin1Char('\n'));
    const QUrl url = QUrl::fromUserInput(lines.value(0).trimmed());
    if (lines.value(0).trimmed().isEmpty() || !WebLink(url))
        return false;
    AUrl = url.toString(QUrl::FullyEncoded);
    ATitle = lines.value(1).trimmed();
    return true;
}

} // namespace

TDropOffer ReadDropOffer(const QMimeData& AData, const TDropFormatReader& AKeptBack) {
    TDropOffer offer;
    const QString uriList = QString::fromUtf8(kUriList);
    QList<QUrl> listed;
    if (AData.hasFormat(uriList))
        listed = UriList(AData.data(uriList));
    for (const QUrl& u : listed) {
        const QString path = LocalPath(u);
        if (!path.isEmpty())
            offer.Files.append(path);
    }
    if (!offer.Files.isEmpty())
        return offer;
    // A link: the formats that carry a title first.
    for (const char* format : {kMozUrl, kNetscapeUrl}) {
        const QString f = QString::fromUtf8(format);
        if (AData.hasFormat(f) && ReadLink(LinkText(AData.data(f)), offer.Url, offer.Title))
            return offer;
    }
    // Where the platform lists text/x-moz-url under text/uri-list, only the dragging program
    // still has the title. It counts for the address this drag lists: a program may still
    // answer for a drag of its own that ended long ago.
    if (AKeptBack && AData.hasFormat(uriList) && !AData.hasFormat(QString::fromUtf8(kMozUrl))) {
        TDropOffer kept;
        if (ReadLink(LinkText(AKeptBack(kMozUrl)), kept.Url, kept.Title) &&
            std::any_of(listed.begin(), listed.end(),
                        [&](const QUrl& u) { return WebLink(u) && u.toString(QUrl::FullyEncoded) == kept.Url; }))
            return kept;
    }
    for (const QUrl& u : listed)
        if (WebLink(u)) {
            offer.Url = u.toString(QUrl::FullyEncoded);
            return offer;
        }
    return offer;
}

TDropTarget::TDropTarget(const ISessionLookup& ASessions, TVisual AVisual)
    : FSessions(ASessions), FVisual(std::move(AVisual)) {}

TDropTarget::~TDropTarget() {
    // A window that goes in the middle of a drag leaves the panels free to revoke again.
    if (FDragActive)
        SetWindowDragActive(false);
}

void TDropTarget::SetActive(bool AActive) {
    FDragActive = AActive;
    SetWindowDragActive(AActive);
}

bool TDropTarget::DragEnter(const QMimeData* AData) {
    try {
        if (!AData || !ReadDropOffer(*AData).Acceptable())
            return false;
        SetActive(true);
        if (FVisual.Begin)
            FVisual.Begin();
        return true;
    } catch (const std::exception& e) {
        LogException(e, kEnterLogContext);
    } catch (...) {
        LogException(std::current_exception(), kEnterLogContext);
    }
    return FDragActive;
}

void TDropTarget::DragLeave() {
    SetActive(false);
    if (FVisual.End)
        FVisual.End();
}

TDropOffer TDropTarget::Drop(const QMimeData* AData) {
    TDropOffer offer;
    try {
        SetActive(false);
        if (FVisual.End)
            FVisual.End();
        if (AData)
            offer = ReadDropOffer(*AData, ReadDroppedFormat);
    } catch (const std::exception& e) {
        LogException(e, kDropLogContext);
    } catch (...) {
        LogException(std::current_exception(), kDropLogContext);
    }
    return offer;
}

void TDropTarget::Deliver(const TDropOffer& AOffer) {
    try {
        if (!AOffer.Files.isEmpty())
            DropFiles(AOffer.Files);
        else if (!AOffer.Url.isEmpty())
            DropUrl(AOffer.Url, AOffer.Title);
    } catch (const std::exception& e) {
        LogException(e, kDropLogContext);
    } catch (...) {
        LogException(std::current_exception(), kDropLogContext);
    }
}

void TDropTarget::DropFiles(const QStringList& AFiles) {
    if (TTerminalPanel* t = FSessions.ActiveTerminal())
        t->HandleFileDrop(AFiles);
}

void TDropTarget::DropUrl(const QString& AUrl, const QString& ATitle) {
    if (TTerminalPanel* t = FSessions.ActiveTerminal())
        t->HandleUrlDrop(AUrl, ATitle);
}

} // namespace tsr
