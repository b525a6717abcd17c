#include "uDialogs.h"

#include "uFontCheck.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace {


QMessageBox::Icon ToQtIcon(TMsgIcon icon)
{
    switch (icon) {
    case TMsgIcon::Information:
        return QMessageBox::Information;
    case TMsgIcon::Warning:
        return QMessageBox::Warning;
    case TMsgIcon::Error:
        return QMessageBox::Critical;
    case TMsgIcon::Question:
        return QMessageBox::Question;
    case TMsgIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

int DefaultButton(int buttons)
{
    const int order[] = {MB_OK, MB_YES, MB_NO, MB_CANCEL};
    const int place = (buttons & MB_DEFBUTTON3) ? 2 : (buttons & MB_DEFBUTTON2) ? 1 : 0;
    int first = 0, seen = 0;
    for (int b : order) {
        if (!(buttons & b))
            continue;
        if (!first)
            first = b;
        if (seen++ == place)
            return b;
    }
    // No such place: the first button; none offered: the lone OK.
    return first ? first : MB_OK;
}

int TQtDialogs::MessageBox(QWidget* owner, const QString& text, const QString& caption,
                           TMsgIcon icon, int buttons)
{
    static const struct {
        int ours;
        QMessageBox::StandardButton qt;
        const char* text;  // as the system's own boxes read
    } kButtons[] = {{MB_OK, QMessageBox::Ok, "确定"},
                    {MB_YES, QMessageBox::Yes, "是(&Y)"},
                    {MB_NO, QMessageBox::No, "否(&N)"},
                    {MB_CANCEL, QMessageBox::Cancel, "取消"}};
    QMessageBox box(ToQtIcon(icon), caption, text, QMessageBox::NoButton, owner);
    box.setWindowModality(Qt::ApplicationModal);
    const int offered = (buttons & (MB_OK | MB_CANCEL | MB_YES | MB_NO)) ? buttons : buttons | MB_OK;
    const int enter = DefaultButton(offered);
    // Without a font for the Chinese texts, Qt's own button texts stay readable.
    const bool chinese = !ChineseFontFamilies().isEmpty();
    for (const auto& b : kButtons) {
        if (!(offered & b.ours))
            continue;
        QPushButton* button = box.addButton(b.qt);
        if (chinese)
            button->setText(QString::fromUtf8(b.text));
        if (b.ours == enter)
            box.setDefaultButton(button);
    }
    const int chosen = box.exec();
    for (const auto& b : kButtons)
        if (chosen == b.qt)
            return b.ours;
    // Closed without a button: the box's escape answer.
    return (buttons & MB_CANCEL) ? MB_CANCEL : (buttons & MB_NO) ? MB_NO : MB_OK;
}

QString TQtDialogs::OpenFileName(QWidget* owner, const QString& caption, const QString& folder,
                                 const QString& filter)
{
    return QFileDialog::getOpenFileName(owner, caption, folder, filter);
}

QString TQtDialogs::SaveFileName(QWidget* owner, const QString& caption, const QString& folder,
                                 const QString& filter)
{
    return QFileDialog::getSaveFileName(owner, caption, folder, filter);
}

QString TQtDialogs::SelectFolder(QWidget* owner, const QString& caption, const QString& folder)
{
    return QFileDialog::getExistingDirectory(owner, caption, folder);
}

bool TQtDialogs::OpenURL(const QString& url)
{
    return QDesktopServices::openUrl(QUrl(url));
}

TDialogs& Dialogs()
{
    static TQtDialogs real;
    return TInUse<TDialogs>::Or(real);
}

void ShowWarning(const QString& text)
{
    Dialogs().MessageBox(nullptr, text, CaptionError, TMsgIcon::Warning, MB_OK);
}

void ShowWarning2(const QString& text)
{
    Dialogs().MessageBox(nullptr, text, CaptionWarning, TMsgIcon::Warning, MB_OK);
}
