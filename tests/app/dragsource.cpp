// Another program on the desktop that drags files: a small window that starts a drag of the
// files named on its command line as soon as the mouse moves with the button held, the way a
// file manager does.
#include <QApplication>
#include <QDrag>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>

namespace {

class TDragSource : public QWidget {
public:
    explicit TDragSource(QList<QUrl> AFiles) : FFiles(std::move(AFiles)) {
        setWindowTitle(QStringLiteral("dragsource"));
        resize(200, 150);
    }

protected:
    void mousePressEvent(QMouseEvent* AEvent) override { FPressed = AEvent->button() == Qt::LeftButton; }
    void mouseMoveEvent(QMouseEvent* AEvent) override {
        if (!FPressed || !(AEvent->buttons() & Qt::LeftButton))
            return;
        FPressed = false;
        auto* data = new QMimeData;
        data->setUrls(FFiles);
        QByteArray plain;
        for (const QUrl& u : FFiles)
            plain += u.toLocalFile().toUtf8() + "\n";
        data->setData(QStringLiteral("text/plain"), plain);
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        drag->exec(Qt::CopyAction | Qt::MoveAction);
    }

private:
    QList<QUrl> FFiles;
    bool FPressed = false;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QList<QUrl> files;
    for (int i = 1; i < argc; ++i)
        files.append(QUrl::fromLocalFile(QFileInfo(QString::fromLocal8Bit(argv[i])).absoluteFilePath()));
    TDragSource window(files);
    window.move(40, 40);
    window.show();
    return app.exec();
}
