#include "uPagePlaceholder.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QLabel>
#include <QVBoxLayout>

namespace {

constexpr const char* kPageMissing = "“%1”页面尚未提供。";
constexpr const char* kWizardMissing =
    "首次运行配置向导尚未提供。\n选择“确定”打开管理中心主窗口，选择“取消”退出。";

QLabel* CentredLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName("lbPlaceholder");
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

}  // namespace

TFormFactory PlaceholderPage(const char* itemName)
{
    const QString name = QString::fromUtf8(itemName);
    return [name](QWidget* owner) -> QWidget* {
        auto* page = new QWidget(owner);
        page->setAutoFillBackground(true);
        QPalette palette = page->palette();
        palette.setColor(QPalette::Window, Qt::white);
        page->setPalette(palette);
        page->setProperty("PlaceholderOf", name);
        auto* layout = new QVBoxLayout(page);
        layout->addWidget(CentredLabel(QString::fromUtf8(kPageMissing).arg(name), page));
        return page;
    };
}

TFormFactory PlaceholderWizard()
{
    return [](QWidget* owner) -> QWidget* {
        auto* dialog = new QDialog(owner);
        auto* layout = new QVBoxLayout(dialog);
        layout->addWidget(CentredLabel(QString::fromUtf8(kWizardMissing), dialog));
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
        buttons->button(QDialogButtonBox::Ok)->setText(QString::fromUtf8("确定"));
        buttons->button(QDialogButtonBox::Cancel)->setText(QString::fromUtf8("取消"));
        QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        layout->addWidget(buttons);
        dialog->resize(420, 160);
        return dialog;
    };
}
