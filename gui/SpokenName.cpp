#include "gui/SpokenName.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

void SetSpokenName(QWidget* control, const QString& name)
{
    control->setAccessibleName(name);
    auto* combo = qobject_cast<QComboBox*>(control);
    if (!combo)
        return;
    if (QLineEdit* edit = combo->lineEdit())
        edit->setAccessibleName(name);
    // The label must be the box's sibling for the label relation to find it.
    auto* label = new QLabel(name, control->parentWidget());
    label->setObjectName(control->objectName() + QStringLiteral("Label"));
    label->setTextFormat(Qt::PlainText);
    label->setBuddy(control);
    label->hide();
}
