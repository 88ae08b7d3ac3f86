/*
 * Measures the label's text in its own font, wrapped at the label's content width, and compares
 * the result with the geometry of label, box and buttons. The first check that fails returns its
 * description; passing them all returns an empty string.
 */
#include "support/BoxText.h"

#include <climits>

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

#include "gui/R_MsgBox.h"

QString BoxTextCut(const TfrmMsgBox& box)
{
    const QLabel* label = box.lblMsg;
    const QString where = QStringLiteral("\"%1\" in \"%2\": ").arg(label->text(), box.windowTitle());
    // INT_MAX leaves the height unbounded, so the result is what the text needs: 60 px against a
    // 40 px label is reported.
    const QRect text = QFontMetrics(label->font())
                           .boundingRect(QRect(0, 0, label->contentsRect().width(), INT_MAX),
                                         Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, label->text());
    if (text.height() > label->contentsRect().height())
        return where + QStringLiteral("needs %1 px of height, the label has %2")
                           .arg(text.height())
                           .arg(label->contentsRect().height());
    if (!box.rect().contains(label->geometry()))
        return where + QStringLiteral("the label reaches outside the box");
    for (const QPushButton* button : {box.btnYes, box.btnNo}) {
        if (button->isVisibleTo(&box) && button->geometry().intersects(label->geometry()))
            return where + QStringLiteral("the label overlaps %1").arg(button->objectName());
        if (button->isVisibleTo(&box) && !box.rect().contains(button->geometry()))
            return where + QStringLiteral("%1 reaches outside the box").arg(button->objectName());
    }
    return {};
}
