/*
 * Builds a modal-style form of three masked edits and hands their texts to ChangeAdminPassword,
 * which decides whether the change goes through. Typing is policed before that: each edit reports
 * to the dialog's eventFilter, which refuses clipboard keys and characters other than ASCII
 * letters and digits, and turns Enter into a move to the next field. A refusal comes back as a
 * message, a field to focus and a flag for selecting the old password. The message stays until an
 * edit's text changes. Success shows a message box and then accepts the dialog.
 */
#include "QL_UI_ModifyAdminPsw.h"

#include "uCommon.h"
#include "uDialogs.h"
#include "uIMRoot.h"
#include "uPageParts.h"
#include "uPasswordMode.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProxyStyle>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kPasswordLimit = 16;
constexpr const char* kCaption = "修改密码";
constexpr const char* kNoteText = "注：密码只能为字母或数字，区分大小写。";
constexpr const char* kAccountFormat = "当前帐号: %1";
constexpr const char* kDoneText = "恭喜您，修改密码成功！";
constexpr const char* kMessageColor = "#FF0000";  // clRed

// The edits show every typed character as "*".
class TStarStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// Compares code ranges instead of calling QChar::isLetterOrNumber, which would also accept letters
// and digits of other scripts, such as "é" or full-width digits.
bool IsAsciiLetterOrDigit(QChar c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsClipboardKey(const QKeyEvent* key)
{
    return key->matches(QKeySequence::Paste) || key->matches(QKeySequence::Copy)
           || key->matches(QKeySequence::Cut);
}

// A key the password edits refuse: copy, cut and paste in any form, and every
// character but backspace, letters and digits. Keys that type nothing (arrows,
// Delete, Tab) pass.
bool Refused(const QKeyEvent* key)
{
    if (IsClipboardKey(key))
        return true;
    // These keys need an exception of their own because they can carry a control character as
    // text, for example a tab for Tab, and the character test below would refuse them.
    if (key->key() == Qt::Key_Delete || key->key() == Qt::Key_Tab
        || key->key() == Qt::Key_Backtab || key->key() == Qt::Key_Escape)
        return false;
    const QString text = key->text();
    if (text.isEmpty())
        return false;
    // Only the first character of the key's text is judged: "7" and "a" pass, "-" and a space are
    // refused, and backspace arrives as "\b" and passes.
    const QChar c = text.at(0);
    return c != '\b' && !IsAsciiLetterOrDigit(c);
}

}  // namespace

TUI_ModifyAdminPsw::TUI_ModifyAdminPsw(QWidget* parent) : QDialog(parent)
{
    setObjectName("UI_ModifyAdminPsw");
    setWindowTitle(U(kCaption));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(10);
    auto* note = new QLabel(U(kNoteText), this);
    note->setObjectName("lblNote");
    column->addWidget(note);
    lbShowInfo = new QLabel(U(kAccountFormat).arg(AdminLoginName), this);
    lbShowInfo->setObjectName("lbShowInfo");
    column->addWidget(lbShowInfo);

    // QWidget::setStyle does not take ownership, so one instance owned by the dialog serves all
    // three edits.
    auto* style = new TStarStyle;
    style->setParent(this);
    auto* form = new QFormLayout;
    Edt_Oldpsw = MakePasswordEdit("Edt_Oldpsw");
    Edt_Newpsw = MakePasswordEdit("Edt_Newpsw");
    Edt_reNewpsw = MakePasswordEdit("Edt_reNewpsw");
    const std::pair<const char*, QLineEdit*> rows[] = {
        {"输入旧密码：", Edt_Oldpsw}, {"输入新密码：", Edt_Newpsw}, {"确认新密码：", Edt_reNewpsw}};
    for (auto [text, edit] : rows) {
        edit->setStyle(style);
        form->addRow(U(text), edit);
    }
    column->addLayout(form);

    lbMsg = new QLabel(this);
    lbMsg->setObjectName("lbMsg");
    lbMsg->setStyleSheet(QString("color: %1").arg(QLatin1String(kMessageColor)));
    // An empty label still keeps the height of a text line, so a message that appears later fits
    // into the fixed size set below.
    lbMsg->setMinimumHeight(lbMsg->fontMetrics().height());
    column->addWidget(lbMsg);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnOK = MakeButton(this, "btnOK", "确定");
    btnClose = MakeButton(this, "btnClose", "取消");
    for (QPushButton* b : {btnOK, btnClose}) {
        // Without this QDialog could press a button by itself on Enter; here Enter in an edit is
        // handled by eventFilter.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    column->addLayout(buttons);
    connect(btnOK, &QPushButton::clicked, this, &TUI_ModifyAdminPsw::btnOKClick);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
    // Must come last, since sizeHint counts only what is already in the layout; the width is at
    // least 320 and the height is the hint's own.
    setFixedSize(sizeHint().expandedTo(QSize(320, 0)));
}

// Creates an edit with every way in but typing closed: no context menu, no drops, and the dialog
// as event filter for keys and the middle button. Any change of text clears the message line, so
// an old refusal does not stand beside new input.
QLineEdit* TUI_ModifyAdminPsw::MakePasswordEdit(const char* name)
{
    auto* edit = new QLineEdit(this);
    edit->setObjectName(name);
    edit->setMaxLength(kPasswordLimit);
    edit->setEchoMode(QLineEdit::Password);
    edit->setContextMenuPolicy(Qt::NoContextMenu);
    edit->setAcceptDrops(false);
    edit->installEventFilter(this);
    connect(edit, &QLineEdit::textChanged, this, [this] { ShowMessage({}); });
    return edit;
}

// Returning true swallows the event and returning false lets the edit have it. Objects other than
// line edits, and event types not handled here, go to QDialog.
bool TUI_ModifyAdminPsw::eventFilter(QObject* watched, QEvent* event)
{
    auto* edit = qobject_cast<QLineEdit*>(watched);
    if (!edit)
        return QDialog::eventFilter(watched, event);
    if (event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton)
        return true;  // no pasting of the selection either
    // Qt sends ShortcutOverride before the key press. Accepting it makes the combination arrive as
    // an ordinary KeyPress, which Refused then stops.
    if (event->type() == QEvent::ShortcutOverride
        && IsClipboardKey(static_cast<QKeyEvent*>(event))) {
        event->accept();  // kept from the window's shortcuts, then refused as a key
        return true;
    }
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    // Enter walks from the old password to the new one and to its repetition, and in the last
    // field presses OK. It is swallowed each time, so the dialog never sees it.
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        if (edit == Edt_Oldpsw)
            Edt_Newpsw->setFocus();
        else if (edit == Edt_Newpsw)
            Edt_reNewpsw->setFocus();
        else
            btnOK->click();
        return true;
    }
    return Refused(key);
}

void TUI_ModifyAdminPsw::ShowMessage(const QString& text)
{
    lbMsg->setText(text);
}

void TUI_ModifyAdminPsw::btnOKClick()
{
    // Without a root object the MD5 flag is passed as false.
    const TAdminPswResult result = ChangeAdminPassword(
        AdminPID, Edt_Oldpsw->text(), Edt_Newpsw->text(), Edt_reNewpsw->text(),
        IMRoot && IMRoot->MD5Login);
    if (result.Ok) {
        Dialogs().MessageBox(this, U(kDoneText), U(CaptionAdmin), TMsgIcon::Information, MB_OK);
        accept();
        return;
    }
    ShowMessage(result.Message);
    // Indexed by the numeric value of result.Focus, so this order must match that enumeration;
    // entry 0 is null and leaves the focus where it is. Focusing and selecting do not change the
    // text, so the message just shown survives.
    QLineEdit* const edits[] = {nullptr, Edt_Oldpsw, Edt_Newpsw, Edt_reNewpsw};
    if (QLineEdit* edit = edits[static_cast<int>(result.Focus)])
        edit->setFocus();
    if (result.SelectOld)
        Edt_Oldpsw->selectAll();
}
