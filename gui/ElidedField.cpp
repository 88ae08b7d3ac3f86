/*
 * Lays a label over a line edit and shows it just while the text is too wide and the field lacks
 * the focus. Changes of text, focus, size and palette all lead to Update, which works out the
 * whole state anew from the field.
 */
#include "gui/ElidedField.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QLineEdit>

namespace {

constexpr int kTextMargin = 2; // the line edit's own room on each side of its text

} // namespace

ElidedFieldCover::ElidedFieldCover(QLineEdit* field, QWidget* tipOwner)
    : QLabel(field), field_(field), tipOwner_(tipOwner)
{
    setObjectName(field->objectName().isEmpty() ? QStringLiteral("elidedCover")
                                                : field->objectName() + QStringLiteral("Cover"));
    // A click goes through to the field, which takes the focus, and the focus change then hides
    // the cover.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Without its own background the field's full text would show through.
    setAutoFillBackground(true);
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setIndent(kTextMargin);
    field_->installEventFilter(this);
    connect(field_, &QLineEdit::textChanged, this, [this] { Update(); });
    // The focus may go to a proxy (an editable combo box takes it for its field).
    connect(qApp, &QApplication::focusChanged, this, [this] { Update(); });
    Update();
}

void ElidedFieldCover::Update()
{
    const QString text = field_->text();
    tipOwner_->setToolTip(text);
    QPalette p = palette();
    p.setColor(QPalette::Window, field_->palette().color(QPalette::Base));
    p.setColor(QPalette::WindowText, field_->palette().color(QPalette::Text));
    setPalette(p);
    setFont(field_->font());
    setGeometry(field_->rect());
    const QFontMetrics metrics(field_->font());
    // A field 200 px wide leaves 200 - 4 - 2 = 194 px for the text.
    const int room = field_->width() - 2 * kTextMargin - 2;
    const bool fits = metrics.horizontalAdvance(text) <= room;
    setText(fits ? text : metrics.elidedText(text, Qt::ElideMiddle, room));
    setVisible(!fits && !field_->hasFocus());
}

bool ElidedFieldCover::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == field_) {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::PaletteChange:
            Update();
            break;
        default:
            break;
        }
    }
    // The event still reaches the field: the cover just watches.
    return QLabel::eventFilter(watched, event);
}
