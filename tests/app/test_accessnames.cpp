// The names a screen reader gets for the program's controls, through Qt's accessibility
// interfaces in this process: the rule of u_accesstext applied to live widgets, and kept up to
// date when a tooltip changes. The whole program over a real AT-SPI bus is a11y_tree.py.
#include "u_accessnames.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <string>

using namespace tsr;

namespace {

std::string Name(QWidget* AWidget) {
    return QAccessible::queryAccessibleInterface(AWidget)->text(QAccessible::Name).toStdString();
}

template <class T>
T* Add(QWidget& AWindow, T* AWidget) {
    AWindow.layout()->addWidget(AWidget);
    return AWidget;
}

} // namespace

TEST(AccessNames, ButtonsAreNamedInWordsAndFollowTheirTooltip) {
    TAccessNames names(nullptr);
    QWidget window;
    new QVBoxLayout(&window);
    auto* glyph = Add(window, new QToolButton);
    glyph->setText(QString(QChar(0xEB01)));
    glyph->setToolTip(QStringLiteral("Toggle session browser"));
    auto* named = Add(window, new QToolButton);
    named->setText(QString(QChar(0xEB37)));
    named->setAccessibleName(QStringLiteral("Refresh"));
    named->setToolTip(QStringLiteral("Refresh usage now"));
    auto* words = Add(window, new QPushButton(QStringLiteral("Connect")));
    words->setToolTip(QStringLiteral("Connects the ring"));
    window.show();

    EXPECT_EQ(Name(glyph), "Toggle session browser");
    EXPECT_EQ(Name(named), "Refresh") << "a name the code gave stays";
    EXPECT_EQ(Name(words), "Connect");
    // A button created after the window was shown is named when it is shown.
    auto* later = Add(window, new QToolButton);
    later->setText(QStringLiteral("+"));
    later->setToolTip(QStringLiteral("New session"));
    later->show();
    EXPECT_EQ(Name(later), "New session");

    glyph->setToolTip(QStringLiteral("Show the terminal"));
    EXPECT_EQ(Name(glyph), "Show the terminal");
    named->setToolTip(QStringLiteral("Something else"));
    EXPECT_EQ(Name(named), "Refresh");
}

TEST(AccessNames, FieldsWithoutALabelAreNamedByTooltipOrPlaceholder) {
    TAccessNames names(nullptr);
    QWidget window;
    new QVBoxLayout(&window);
    auto* label = Add(window, new QLabel(QStringLiteral("Parameter:")));
    auto* labelled = Add(window, new QLineEdit);
    labelled->setPlaceholderText(QStringLiteral("not this"));
    label->setBuddy(labelled);
    auto* search = Add(window, new QLineEdit);
    search->setPlaceholderText(QStringLiteral("Search MCP server ..."));
    auto* slider = Add(window, new QSlider(Qt::Horizontal));
    slider->setToolTip(QStringLiteral("Video volume"));
    window.show();

    EXPECT_EQ(Name(labelled), "Parameter:");
    EXPECT_EQ(Name(search), "Search MCP server ...");
    EXPECT_EQ(Name(slider), "Video volume");
}
