#include "uPagePlaceholder.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

constexpr const char* kPageMissing = "“%1”页面尚未提供。";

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
