/*
 * Puts messages on one shared, reused dialog and reduces every way it can end to 1 or 2.
 * ShowMsgBox creates the box if needed, lets Prepare store the kind, lay out the window and centre
 * it, then blocks in exec(). On showing, showEvent hands over to FormShow for the sound, the
 * default button and the focus. Buttons, Escape and the close box end in done(), while showEvent
 * presets the cancel result for a box that is merely hidden.
 */
#include "gui/R_MsgBox.h"

#include <algorithm>

#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QShowEvent>

#include "gui/GuiSound.h"
#include "config/Settings.h"

TfrmMsgBox* frmMsgBox = nullptr;

namespace {

const QString kFontFamily = QStringLiteral("Tahoma");
constexpr int kFontPixelSize = 13;

const QString kCaptionYes = QStringLiteral("Yes");
const QString kCaptionNo = QStringLiteral("No");
const QString kCaptionOk = QStringLiteral("OK");

// Designed places and sizes.
constexpr QRect kBtnYesRect(164, 55, 75, 25);
constexpr QRect kLblMsgRect(8, 8, 225, 40);
constexpr QPoint kLblWorkPos(8, 152);
constexpr QRect kBtnNoRect(164, 85, 75, 25);
constexpr QSize kDesignedClient(244, 175);

constexpr int kButtonGap = 4;    // between Yes and No
constexpr int kClientMargin = 8; // right of the widest part, and below the buttons at creation
constexpr int kBottomMargin = 4; // below the buttons once prepared
constexpr int kTextButtonGap = kBtnYesRect.y() - kLblMsgRect.y() - kLblMsgRect.height(); // 7
// A text wider than this wraps: the box stays on a small screen.
constexpr int kMaxTextWidth = 900;

constexpr int kResultOk = 1;
constexpr int kResultCancel = 2;

// An exclusive edge, one more than QRect::right(): btnYes at x 164 and 75 wide gives 239. The
// layout sums depend on this.
int RightEdge(const QWidget* w)
{
    return w->x() + w->width();
}

int BottomEdge(const QWidget* w)
{
    return w->y() + w->height();
}

// Splits on both line-end forms, so a carriage return never adds to a measured width. An empty
// message still gives one empty line.
QStringList MessageLines(const QString& message)
{
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\n"));
    return message.split(lineEnd);
}

QFont MessageFont()
{
    QFont font(kFontFamily);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(kFontPixelSize);
    return font;
}

} // namespace

TfrmMsgBox::TfrmMsgBox(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("frmMsgBox"));
    setFont(MessageFont());

    btnYes = new QPushButton(kCaptionYes, this);
    btnYes->setObjectName(QStringLiteral("btnYes"));
    btnYes->setGeometry(kBtnYesRect);

    lblMsg = new QLabel(this);
    lblMsg->setObjectName(QStringLiteral("lblMsg"));
    lblMsg->setGeometry(kLblMsgRect);
    lblMsg->setTextFormat(Qt::PlainText);
    lblMsg->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Layout asks this label for its height at a given width, which follows the wrapped text only
    // because wrapping is on.
    lblMsg->setWordWrap(true);

    lblWork = new QLabel(this);
    lblWork->setObjectName(QStringLiteral("lblWork"));
    lblWork->move(kLblWorkPos);
    lblWork->setTextFormat(Qt::PlainText);
    lblWork->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblWork->setWordWrap(false);

    btnNo = new QPushButton(kCaptionNo, this);
    btnNo->setObjectName(QStringLiteral("btnNo"));
    btnNo->setGeometry(kBtnNoRect);

    connect(btnYes, &QPushButton::clicked, this, [this] { btnYesClick(); });
    connect(btnNo, &QPushButton::clicked, this, [this] { btnNoClick(); });

    resize(kDesignedClient);
    FormCreate();
}

TfrmMsgBox::~TfrmMsgBox()
{
    // Clears the shared pointer only when it refers to this box, so the next ShowMsgBox builds a
    // new one instead of using a dangling pointer.
    if (frmMsgBox == this)
        frmMsgBox = nullptr;
}

void TfrmMsgBox::FormCreate()
{
    // Both buttons in one row.
    btnNo->move(btnNo->x(), btnYes->y());
    setFixedSize(RightEdge(btnYes) + kClientMargin, BottomEdge(btnYes) + kClientMargin);
}

// Layout comes before centring because the position is worked out from the final size. As the box
// is reused, each call overwrites the kind, start button and title left by the previous message.
void TfrmMsgBox::Prepare(int kind, const QString& caption, const QString& message, FirstButton first)
{
    tag = kind;
    firstButton = first;
    setWindowTitle(caption);
    Layout(kind, message);
    CentreOverMainWindow();
}

// Leaves tag, title and position alone, so only the text, the button and the size change. tag
// stays kNotice, for which StartButton already names btnYes, the button that becomes OK.
void TfrmMsgBox::RevealOk(const QString& message)
{
    Layout(kReport, message);
}

// Widths are settled first, on lblWork, because the wrapped height of lblMsg and the button row
// below it depend on them. A short report gets 231 px of text in a 247 by 84 client; a short
// question's buttons end at 318, which makes the client 326 wide.
void TfrmMsgBox::Layout(int kind, const QString& message)
{
    QString shown = message;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lblMsg->setText(shown);
    lblWork->setText(shown);
    SizeWorkLabel(message);
    if (lblWork->width() > kMaxTextWidth)
        lblWork->resize(kMaxTextWidth, lblWork->height());

    int buttonRowRight = 0;
    switch (kind) {
    case kNotice:
        btnYes->setVisible(false);
        btnYes->setText(kCaptionOk);
        btnNo->setVisible(false);
        btnNo->setText(QString());
        // Ends 8 px beyond the hidden button, like a report box one step wider.
        if (RightEdge(lblWork) < RightEdge(btnYes))
            lblWork->resize(RightEdge(btnYes), lblWork->height());
        break;
    case kQuestion:
        btnYes->setVisible(true);
        btnYes->setText(kCaptionYes);
        btnNo->setVisible(true);
        btnNo->setText(kCaptionNo);
        // btnYes never moves sideways, so No starts at 239 + 4 = 243. The y is provisional and is
        // replaced below.
        btnNo->move(RightEdge(btnYes) + kButtonGap, btnYes->y());
        buttonRowRight = RightEdge(btnNo);
        break;
    default: // a report, and any unknown kind: one OK button
        btnYes->setVisible(true);
        btnYes->setText(kCaptionOk);
        btnNo->setVisible(false);
        btnNo->setText(QString());
        buttonRowRight = RightEdge(btnYes);
        break;
    }
    // Widens narrow text to the end of the button row. For a notice that edge is still 0, so the
    // width chosen above stands.
    if (RightEdge(lblWork) < buttonRowRight)
        lblWork->resize(buttonRowRight - lblWork->x(), lblWork->height());

    // The visible label spans the client area between the margins, at least the designed height
    // and as tall as its wrapped text; the buttons stay below it.
    const int clientWidth = RightEdge(lblWork) + kClientMargin;
    const int textWidth = clientWidth - lblMsg->x() - kClientMargin;
    const int textHeight = std::max(kLblMsgRect.height(), lblMsg->heightForWidth(textWidth));
    lblMsg->setGeometry(lblMsg->x(), lblMsg->y(), textWidth, textHeight);
    // Text 40 px high puts the buttons at 8 + 40 + 7 = 55, their designed top; 100 px puts them at
    // 115 and makes the client 144 high.
    const int buttonTop = std::max(kBtnYesRect.y(), BottomEdge(lblMsg) + kTextButtonGap);
    btnYes->move(btnYes->x(), buttonTop);
    btnNo->move(btnNo->x(), buttonTop);
    // Hidden buttons still reserve their row, so a notice already has space below its text for the
    // OK that RevealOk shows.
    setFixedSize(clientWidth, BottomEdge(btnYes) + kBottomMargin);
}

// The label's natural size: the widest line and every line's height, in the label's own font.
void TfrmMsgBox::SizeWorkLabel(const QString& message)
{
    const QFontMetrics metrics(lblWork->font());
    const QStringList lines = MessageLines(message);
    int width = 0;
    for (const QString& line : lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    lblWork->setGeometry(kLblWorkPos.x(), kLblWorkPos.y(), width,
                         static_cast<int>(lines.size()) * metrics.height());
}

// Uses the parent's top-level window, or the primary screen when there is no parent, as for a box
// made by ShowMsgBox. With neither, the box stays where it is.
void TfrmMsgBox::CentreOverMainWindow()
{
    QRect over;
    if (const QWidget* mainWindow = parentWidget())
        over = mainWindow->window()->frameGeometry();
    else if (const QScreen* screen = QGuiApplication::primaryScreen())
        over = screen->geometry();
    else
        return;
    const QSize outer = frameGeometry().size();
    move(over.x() + (over.width() - outer.width()) / 2, over.y() + (over.height() - outer.height()) / 2);
}

QPushButton* TfrmMsgBox::StartButton() const
{
    return tag == kQuestion && firstButton == FirstButton::No ? btnNo : btnYes;
}

void TfrmMsgBox::FormShow()
{
    PlaySound(tag == kNotice ? soundCues.soundNotify : soundCues.soundAction);
    // The start button is the dialog's default as well, so Enter presses it wherever the focus is.
    QPushButton* start = StartButton();
    QPushButton* other = start == btnYes ? btnNo : btnYes;
    other->setDefault(false);
    start->setDefault(true);
    // A notice hides its button, so there is nothing to focus. btnYes is already the default and
    // answers Enter once RevealOk shows it.
    if (start->isVisibleTo(this))
        start->setFocus();
}

void TfrmMsgBox::btnYesClick()
{
    done(kResultOk);
}

void TfrmMsgBox::btnNoClick()
{
    done(kResultCancel);
}

// Folds every other code into 2, including the 0 that QDialog uses for rejection, so callers can
// compare with 1 alone.
void TfrmMsgBox::done(int result)
{
    QDialog::done(result == kResultOk ? kResultOk : kResultCancel);
}

void TfrmMsgBox::reject()
{
    done(kResultCancel);
}

void TfrmMsgBox::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous events come from the window system, such as a restore after minimising, and must
    // not repeat the sound or move the focus.
    if (event->spontaneous())
        return;
    // A box hidden by code, without a button, ends with the cancel result.
    setResult(kResultCancel);
    FormShow();
}

void TfrmMsgBox::closeEvent(QCloseEvent* event)
{
    setResult(kResultCancel);
    QDialog::closeEvent(event);
}

int ShowMsgBox(int kind, const QString& caption, const QString& message, TfrmMsgBox::FirstButton first)
{
    if (!frmMsgBox)
        frmMsgBox = new TfrmMsgBox;
    frmMsgBox->Prepare(kind, caption, message, first);
    return frmMsgBox->exec();
}

bool AskKeepingByDefault(const QString& caption, const QString& message)
{
    return ShowMsgBox(TfrmMsgBox::kQuestion, caption, message, TfrmMsgBox::FirstButton::No) == kResultOk;
}
