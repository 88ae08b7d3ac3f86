/*
 * Builds a context menu for a log view and carries out its four actions. Lines may still sit in
 * the log's own buffer, so Select All and saving call flush_ first and then read the view. Saving
 * runs from SaveLogAs, which gets a path, to SaveLogTo, which writes the file and hands back the
 * reason when that fails. The timestamp setting lives outside this class, so the check mark is
 * read anew before the menu shows.
 */
#include "gui/GuiLogMenu.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>

#include "base/AtomicFile.h"
#include "gui/LogStamp.h"

namespace {

const QString kTimestamps = QStringLiteral("Timestamps");
const QString kCopy = QStringLiteral("Copy");
const QString kSelectAll = QStringLiteral("Select All");
const QString kSaveLog = QStringLiteral("Save Log...");
const QString kSaveCaption = QStringLiteral("Save Log");
const QString kSaveFilter = QStringLiteral("Text files (*.txt);;All files (*)");
const QString kDefaultName = QStringLiteral("vqx-log-%1.txt");
const QString kNameTimeFormat = QStringLiteral("yyyyMMdd-hhmmss");
const QString kFileErrorCaption = QStringLiteral("File Error");
const QString kCannotSave = QStringLiteral("Can't save the log to %1: %2\nThe file on disk is as it was.");

QAction* AddAction(QMenu* menu, const char* name, const QString& text)
{
    QAction* action = menu->addAction(text);
    action->setObjectName(QLatin1String(name));
    return action;
}

} // namespace

GuiLogMenu::GuiLogMenu(QPlainTextEdit* view, std::function<void()> flush)
    : QObject(view), view_(view), flush_(std::move(flush))
{
    setObjectName(QStringLiteral("logMenu"));
    // The view owns the menu and, through the base class, this object, so both go when it is
    // deleted.
    menu = new QMenu(view_);
    menu->setObjectName(QStringLiteral("ppLog"));
    ppTimestamps = AddAction(menu, "ppTimestamps", kTimestamps);
    ppTimestamps->setCheckable(true);
    menu->addSeparator();
    ppCopy = AddAction(menu, "ppCopy", kCopy);
    ppSelectAll = AddAction(menu, "ppSelectAll", kSelectAll);
    menu->addSeparator();
    ppSaveLog = AddAction(menu, "ppSaveLog", kSaveLog);

    connect(ppTimestamps, &QAction::toggled, this, [](bool on) { SetLogTimestamps(on); });
    // A selection covers lines already in the view, so nothing has to be flushed here.
    connect(ppCopy, &QAction::triggered, this, [this] { view_->copy(); });
    connect(ppSelectAll, &QAction::triggered, this, [this] {
        if (flush_)
            flush_();
        view_->selectAll();
    });
    connect(ppSaveLog, &QAction::triggered, this, [this] { SaveLogAs(); });
    connect(menu, &QMenu::aboutToShow, this, [this] { UpdateActions(); });

    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view_, &QWidget::customContextMenuRequested, this, &GuiLogMenu::ShowMenu);
    UpdateActions();
}

GuiLogMenu* GuiLogMenu::Of(const QPlainTextEdit* view)
{
    if (!view)
        return nullptr;
    // The class has no Q_OBJECT macro, so qobject_cast cannot pick it out; dynamic_cast can.
    for (QObject* child : view->children()) {
        if (auto* logMenu = dynamic_cast<GuiLogMenu*>(child))
            return logMenu;
    }
    return nullptr;
}

void GuiLogMenu::UpdateActions()
{
    // The setting is shared with the other log views: show it as it is now.
    const QSignalBlocker quiet(ppTimestamps);
    // Without the blocker this could emit toggled and call SetLogTimestamps from a mere refresh.
    ppTimestamps->setChecked(LogTimestamps());
    ppCopy->setEnabled(view_->textCursor().hasSelection());
}

void GuiLogMenu::ShowMenu(const QPoint& pos)
{
    UpdateActions();
    menu->popup(view_->viewport()->mapToGlobal(pos));
}

bool GuiLogMenu::SaveLogTo(const QString& path, QString* error)
{
    if (flush_)
        flush_();
    // toPlainText puts line breaks between lines but none after the last, hence the one added
    // below; an empty log gives an empty file.
    QString text = view_->toPlainText();
    if (!text.isEmpty())
        text += QLatin1Char('\n');
    return WriteFileAtomically(path, text.toUtf8(), error);
}

void GuiLogMenu::SaveLogAs()
{
    QFileDialog dialog(view_->window(), kSaveCaption);
    dialog.setObjectName(QStringLiteral("dlgSaveLog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(kSaveFilter);
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    dialog.setDirectory(QDir::homePath());
    dialog.selectFile(kDefaultName.arg(QDateTime::currentDateTime().toString(kNameTimeFormat)));
    std::optional<QString> chosen;
    if (runFileDialog) {
        chosen = runFileDialog(dialog);
    } else if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        chosen = dialog.selectedFiles().constFirst();
    }
    if (!chosen)
        return;
    QString error;
    if (SaveLogTo(*chosen, &error))
        return;
    // Both values go in with one arg call, so a "%2" in the path is not taken for the place of the
    // reason.
    QMessageBox box(QMessageBox::Critical, kFileErrorCaption, kCannotSave.arg(*chosen, error),
                    QMessageBox::Ok, view_->window());
    box.setObjectName(QStringLiteral("msgSaveLogError"));
    box.exec();
}
