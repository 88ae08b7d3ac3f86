#pragma once
// Help → About: the tool's name, its versions, its licence and the Qt it runs on; and the tool's
// icon for its windows.

#include <QIcon>
#include <QString>

class QWidget;

// The text of the About box for the tool titled title.
QString AboutText(const QString& title);

// Shows the About box over parent (modal, one OK button).
void ShowAbout(QWidget* parent, const QString& title);

// The tool's icon in every size the program carries.
QIcon ToolIcon();
