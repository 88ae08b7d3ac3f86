/*
 * Puts the whole application into a slate-grey look by installing Qt's Fusion style and a palette
 * built here. The name is checked first, so an unknown one returns false with the look untouched.
 */
#include "gui/GuiStyle.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

namespace {

QPalette SlatePalette()
{
    const QColor window(0x4a, 0x55, 0x62);
    const QColor base(0x3b, 0x44, 0x4f);
    const QColor alternate(0x44, 0x4e, 0x5a);
    const QColor text(0xe8, 0xec, 0xf0);
    const QColor button(0x55, 0x62, 0x70);
    const QColor highlight(0x6f, 0x9c, 0xc9);
    const QColor disabledText(0x9a, 0xa4, 0xae);
    const QColor placeholder(0xb4, 0xbc, 0xc4); // a hint, yet readable

    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, alternate);
    p.setColor(QPalette::ToolTipBase, button);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, placeholder);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, QColor(0xff, 0xd0, 0x70));
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, QColor(0x10, 0x18, 0x20));
    p.setColor(QPalette::Link, highlight);
    // setColor without a group writes the active, inactive and disabled groups alike, so these
    // disabled colours must come after the calls above or they would be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    return p;
}

} // namespace

bool TrySetStyle(const QString& name)
{
    if (name != QLatin1String("Slate Classico"))
        return false;
    // create returns null when Qt has no such style: the style in use then stays and only the
    // palette changes. QApplication takes ownership of the object.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QApplication::setPalette(SlatePalette());
    return true;
}
